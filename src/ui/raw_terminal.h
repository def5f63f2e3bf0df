// Raw keyboard input on a terminal for the life of a screen. The previous
// terminal settings come back when the object goes away, and also when the
// process is ended by a signal while the screen is up.
#pragma once

#include <termios.h>

#include <memory>

#include "base/error.h"

namespace tl::ui {

class RawTerminal {
 public:
  // Fails when `fd` is not a terminal.
  [[nodiscard]] static Result<std::unique_ptr<RawTerminal>> enter(int fd);
  ~RawTerminal();
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

  // Puts the previous settings back for a while (the process is about to
  // stop), and raw input on again afterwards.
  void leave();
  void reenter();

 private:
  RawTerminal(int fd, const termios& saved, const termios& raw)
      : fd_(fd), saved_(saved), raw_(raw) {}
  int fd_;
  termios saved_;
  termios raw_;
};

}  // namespace tl::ui
