#include "auth/device_poll_schedule.h"

#include <algorithm>

namespace tl::auth {

namespace {

using std::chrono::seconds;

}  // namespace

DevicePollSchedule::DevicePollSchedule(int64_t intervalSeconds, int64_t lifetimeSeconds,
                                       TimePoint start)
    : lifetime_(seconds(std::clamp<int64_t>(lifetimeSeconds, 0, kLongestLifetimeSeconds))),
      pace_(intervalSeconds < 1
                ? kFallbackInterval
                // No wait is longer than the whole pairing: a longer interval
                // means one poll at its end.
                : Duration(seconds(std::min<int64_t>(intervalSeconds, kLongestLifetimeSeconds)))),
      deadline_(start + lifetime_) {
  pace_ = std::min(pace_, std::max(lifetime_, kShortestWait));
}

std::optional<DevicePollSchedule::Duration> DevicePollSchedule::nextWait(TimePoint now) const {
  if (now >= deadline_) return std::nullopt;
  // Compared before subtracting, so that no clock reading overflows the
  // difference.
  if (now <= deadline_ - pace_) return pace_;
  const Duration left = std::chrono::duration_cast<Duration>(deadline_ - now);
  if (left < kShortestWait) return std::nullopt;
  return left;
}

void DevicePollSchedule::slowDown() {
  pace_ = std::min(pace_ + kSlowDownStep, std::max(lifetime_, kShortestWait));
}

}  // namespace tl::auth
