/*
 * Swaps in a handler for SIGINT and SIGTERM while at least one hold exists, and puts the old
 * handling back when the last one ends. Nested holds share the file's counter and saved actions;
 * only the outermost installs and restores.
 */
#include "base/termination_signals.h"

#include <signal.h>

#include <array>

namespace tl {

namespace {

constexpr std::array<int, 2> kSignals = {SIGINT, SIGTERM};

volatile sig_atomic_t pending_signal = 0;
int holds = 0;  // holds are taken on the thread that installs, one at a time
std::array<struct sigaction, kSignals.size()> previous{};
std::array<bool, kSignals.size()> replaced{};

void note(int signal) {
  // Only the first signal is kept, and that is the one raised later.
  if (pending_signal == 0) pending_signal = signal;
}

}  // namespace

TerminationSignalsHeld::TerminationSignalsHeld() {
  if (holds++ > 0) return;
  for (size_t i = 0; i < kSignals.size(); ++i) {
    replaced[i] = false;
    if (::sigaction(kSignals[i], nullptr, &previous[i]) != 0) continue;
    // Leaves replaced[i] false, so the destructor does not touch this signal either.
    if (previous[i].sa_handler == SIG_IGN) continue;
    struct sigaction hold {};
    hold.sa_handler = note;
    sigemptyset(&hold.sa_mask);
    hold.sa_flags = SA_RESTART;
    replaced[i] = ::sigaction(kSignals[i], &hold, nullptr) == 0;
  }
}

TerminationSignalsHeld::~TerminationSignalsHeld() {
  if (!active_ || --holds > 0) return;
  for (size_t i = 0; i < kSignals.size(); ++i) {
    if (replaced[i]) ::sigaction(kSignals[i], &previous[i], nullptr);
  }
  if (const int signal = pending_signal; signal != 0) {
    // The old actions are already back, so raise() reaches them and not note(). Clearing first
    // keeps a later hold from seeing this signal if the process survives it.
    pending_signal = 0;
    ::raise(signal);
  }
}

bool terminationRequested() {
  return pending_signal != 0;
}

}  // namespace tl
