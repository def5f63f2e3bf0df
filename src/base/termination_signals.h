// Holding off Ctrl+C and SIGTERM while something must be undone before the
// process may end (a half-made staging folder): the signal is noted, the
// work looks at terminationRequested() where it can stop and unwinds, and
// when the last hold ends the signal is raised again with its usual effect.
// A signal the process ignores stays ignored.
#pragma once

#include <utility>

namespace tl {

class TerminationSignalsHeld {
 public:
  TerminationSignalsHeld();
  TerminationSignalsHeld(TerminationSignalsHeld&& other) noexcept
      : active_(std::exchange(other.active_, false)) {}
  TerminationSignalsHeld& operator=(TerminationSignalsHeld&&) = delete;
  TerminationSignalsHeld(const TerminationSignalsHeld&) = delete;
  ~TerminationSignalsHeld();

 private:
  bool active_ = true;
};

// Whether SIGINT or SIGTERM arrived during a hold.
bool terminationRequested();

}  // namespace tl
