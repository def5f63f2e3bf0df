/*
 * Controls a tmux server on a socket given by the caller, running one tmux client process per
 * operation. The constructor starts a detached session, which then takes keys and size changes and
 * is read back as captured text. The screen changes in its own time, so waitFor() captures it
 * repeatedly.
 */
#include "support/tmux.h"

#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "support/run_process.h"

namespace tl::testing {

namespace {

const char* const tmuxProgram = "/usr/bin/tmux";

// One argument for sh, in single quotes.
std::string shellQuoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      // Closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

TmuxSession::TmuxSession(const std::string& socket, int columns, int rows,
                         const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& env)
    : socket_(socket) {
  // The program gets just the variables in `env`, none from the tmux server.
  std::string command = "env -i";
  for (const auto& [k, v] : env) command.append(" ").append(shellQuoted(k + "=" + v));
  for (const auto& arg : argv) command.append(" ").append(shellQuoted(arg));
  // The sleep keeps the pane alive after the program ends, so its last screen can still be
  // captured, followed by [exit 3] for status 3.
  command += "; echo \"[exit $?]\"; exec sleep 600";
  auto started =
      runProcess({tmuxProgram, "-S", socket_, "-f", "/dev/null", "new-session", "-d", "-s", "t",
                  "-x", std::to_string(columns), "-y", std::to_string(rows), command},
                 {.env = std::map<std::string, std::string>{
                      {"PATH", "/usr/bin:/bin"}, {"TERM", "xterm-256color"}, {"LANG", "C.UTF-8"}}});
  if (started.exitCode != 0) throw std::runtime_error("tmux did not start: " + started.err);
}

TmuxSession::~TmuxSession() {
  std::ignore = tmux({"kill-server"});
  // The server may still take connections while it exits; a session started
  // next on the same path would join it and fail. A fresh path starts anew.
  ::unlink(socket_.c_str());
}

std::string TmuxSession::tmux(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {tmuxProgram, "-S", socket_};
  argv.insert(argv.end(), args.begin(), args.end());
  auto ran = runProcess(argv, {.env = std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"},
                                                                         {"LANG", "C.UTF-8"}}});
  return ran.out;
}

std::string TmuxSession::screen(bool history) const {
  std::vector<std::string> args = {"capture-pane", "-p", "-t", "t"};
  // Starts the capture at the beginning of the scrollback, not at the top of the visible screen.
  if (history) args.insert(args.end(), {"-S", "-"});
  return tmux(args);
}

std::string TmuxSession::waitFor(std::string_view text, std::chrono::seconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string shown = screen();
  while (shown.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    shown = screen();
  }
  // A timeout returns the last screen too, so the caller has to check for the text.
  return shown;
}

void TmuxSession::keys(const std::vector<std::string>& names) const {
  std::vector<std::string> args = {"send-keys", "-t", "t"};
  args.insert(args.end(), names.begin(), names.end());
  std::ignore = tmux(args);
}

void TmuxSession::resize(int columns, int rows) const {
  std::ignore =
      tmux({"resize-window", "-t", "t", "-x", std::to_string(columns), "-y", std::to_string(rows)});
}

size_t countOf(std::string_view haystack, std::string_view text) {
  size_t n = 0;
  // Goes on behind each match, so "aaa" holds "aa" once. `text` must not be empty, or the position
  // would not advance.
  for (size_t at = haystack.find(text); at != std::string_view::npos;
       at = haystack.find(text, at + text.size())) {
    ++n;
  }
  return n;
}

}  // namespace tl::testing
