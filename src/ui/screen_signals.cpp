#include "ui/screen_signals.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace tl::ui {

namespace {

constexpr std::array<int, 3> screenSignals = {SIGWINCH, SIGTSTP, SIGCONT};

// Read by the handler: only async-signal-safe use.
volatile sig_atomic_t noteFd = -1;
std::array<struct sigaction, screenSignals.size()> previousActions;

void noteSignal(int signo) {
  const int savedErrno = errno;
  const auto byte = static_cast<unsigned char>(signo);
  if (noteFd >= 0) std::ignore = ::write(noteFd, &byte, 1);
  errno = savedErrno;
}

void setHandler(int signo, struct sigaction* previous) {
  struct sigaction action {};
  action.sa_handler = noteSignal;
  sigemptyset(&action.sa_mask);
  // Other threads may be inside a network call when a signal lands there.
  action.sa_flags = SA_RESTART;
  ::sigaction(signo, &action, previous);
}

}  // namespace

Result<std::unique_ptr<ScreenSignals>> ScreenSignals::install() {
  os::Pipe notes = TL_TRY(os::makePipe(os::PipeMode::NonBlocking));
  noteFd = notes.writeEnd.get();
  for (size_t i = 0; i < screenSignals.size(); ++i)
    setHandler(screenSignals[i], &previousActions[i]);
  return std::unique_ptr<ScreenSignals>(new ScreenSignals(std::move(notes)));
}

ScreenSignals::~ScreenSignals() {
  for (size_t i = 0; i < screenSignals.size(); ++i) {
    ::sigaction(screenSignals[i], &previousActions[i], nullptr);
  }
  noteFd = -1;
}

std::vector<int> ScreenSignals::take() {
  std::vector<int> noted;
  unsigned char buf[64];
  for (;;) {
    ssize_t n = ::read(notes_.readEnd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    noted.insert(noted.end(), buf, buf + n);
  }
  return noted;
}

void ScreenSignals::stopProcess() {
  struct sigaction ours {};
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  ::sigaction(SIGTSTP, &stop, &ours);
  // Delivered to this thread before raise() returns: the process stops here
  // and goes on from here when continued.
  ::raise(SIGTSTP);
  ::sigaction(SIGTSTP, &ours, nullptr);
}

}  // namespace tl::ui
