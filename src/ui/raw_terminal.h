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

 private:
  RawTerminal(int fd, const termios& saved) : fd_(fd), saved_(saved) {}
  int fd_;
  termios saved_;
};

}  // namespace tl::ui
