// The one clock seam of the flows: steady time for waits, deadlines and
// durations, which never steps; wall time for what is shown or stored (the
// launch notice, an account's dates, a token's expiry). A default Clock reads
// the system's clocks; a test sets either reading.
#pragma once

#include <chrono>
#include <functional>

#include "base/rfc3339.h"

namespace tl {

struct Clock {
  using SteadyTime = std::chrono::steady_clock::time_point;

  std::function<SteadyTime()> steady = [] { return std::chrono::steady_clock::now(); };
  std::function<TimePoint()> wall = [] { return currentTime(); };
};

}  // namespace tl
