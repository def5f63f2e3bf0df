#include "ui/raw_terminal.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace tl::ui {

namespace {

// Signals that end the process by default. While a screen is up, a handler
// restores the terminal and then lets the signal take its default effect;
// outside the screen the previous dispositions are back in place.
constexpr std::array<int, 4> endingSignals = {SIGHUP, SIGINT, SIGTERM, SIGQUIT};

constexpr char showCursor[] = "\x1b[?25h";

// Read by the signal handler: only async-signal-safe use.
volatile sig_atomic_t restoreFd = -1;
termios restoreSettings;
std::array<struct sigaction, endingSignals.size()> previousActions;

void restoreAndReraise(int signo) {
  if (restoreFd >= 0) {
    ::tcsetattr(restoreFd, TCSANOW, &restoreSettings);
    std::ignore = ::write(restoreFd, showCursor, sizeof showCursor - 1);
  }
  ::signal(signo, SIG_DFL);
  ::raise(signo);  // delivered with the default effect once the handler returns
}

}  // namespace

Result<std::unique_ptr<RawTerminal>> RawTerminal::enter(int fd) {
  termios saved{};
  if (::tcgetattr(fd, &saved) != 0) return fail(systemError("tcgetattr", "", errno));
  termios raw = saved;
  // Keys arrive one by one, unechoed, ctrl+c as a key; output processing
  // stays on so a line feed still returns the carriage.
  raw.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;

  restoreSettings = saved;
  restoreFd = fd;
  for (size_t i = 0; i < endingSignals.size(); ++i) {
    struct sigaction action {};
    action.sa_handler = restoreAndReraise;
    sigemptyset(&action.sa_mask);
    ::sigaction(endingSignals[i], &action, &previousActions[i]);
  }
  if (::tcsetattr(fd, TCSANOW, &raw) != 0) {
    int savedErrno = errno;
    restoreFd = -1;
    for (size_t i = 0; i < endingSignals.size(); ++i) {
      ::sigaction(endingSignals[i], &previousActions[i], nullptr);
    }
    return fail(systemError("tcsetattr", "", savedErrno));
  }
  return std::unique_ptr<RawTerminal>(new RawTerminal(fd, saved, raw));
}

void RawTerminal::leave() {
  ::tcsetattr(fd_, TCSANOW, &saved_);
}

void RawTerminal::reenter() {
  // Best effort, as when leaving: the screen goes on with what it has.
  ::tcsetattr(fd_, TCSANOW, &raw_);
}

RawTerminal::~RawTerminal() {
  // Best effort: a terminal that went away cannot be restored.
  ::tcsetattr(fd_, TCSANOW, &saved_);
  restoreFd = -1;
  for (size_t i = 0; i < endingSignals.size(); ++i) {
    ::sigaction(endingSignals[i], &previousActions[i], nullptr);
  }
}

}  // namespace tl::ui
