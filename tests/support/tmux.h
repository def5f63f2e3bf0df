// A program in a terminal that tmux emulates: what a person would see on
// the screen (and in its scrollback), keys typed by name, window resizes.
// Each session runs on a private server socket; the server ends with it.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tl::testing {

class TmuxSession {
 public:
  // Runs `argv` with exactly `env` in a window of `columns` x `rows`. When
  // the program ends, the pane shows "[exit N]" and stays.
  TmuxSession(const std::string& socket, int columns, int rows,
              const std::vector<std::string>& argv, const std::map<std::string, std::string>& env);
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // The visible screen, or with `history` the scrollback above it too.
  std::string screen(bool history = false) const;
  // Waits until `text` is on the visible screen; returns that screen (which
  // lacks `text` when the wait gave up).
  std::string waitFor(std::string_view text,
                      std::chrono::seconds limit = std::chrono::seconds(30)) const;
  // tmux key names: "Down", "Enter", "q", "C-c".
  void keys(const std::vector<std::string>& names) const;
  void resize(int columns, int rows) const;

 private:
  std::string tmux(const std::vector<std::string>& args) const;
  std::string socket_;
};

// How often `text` occurs in `haystack`.
size_t countOf(std::string_view haystack, std::string_view text);

}  // namespace tl::testing
