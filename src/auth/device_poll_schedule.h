// The pace of a device login's polls. The interval comes from the service's
// start answer and is bounded before any arithmetic, as is the pairing's
// lifetime: no value an answer holds can make the flow poll without pause,
// overflow a duration, or sleep past the end of the pairing.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace tl::auth {

class DevicePollSchedule {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::milliseconds;

  // An interval below one second is taken as this.
  static constexpr Duration kFallbackInterval = std::chrono::seconds(5);
  // What each slow_down answer adds to every later wait.
  static constexpr Duration kSlowDownStep = std::chrono::seconds(5);
  // The shortest wait between two polls: the least interval the service may
  // prescribe. With less time than this left, the pairing is over.
  static constexpr Duration kShortestWait = std::chrono::seconds(1);
  // Far above any pairing's lifetime, and far below what a time point holds.
  static constexpr int64_t kLongestLifetimeSeconds = 24 * 60 * 60;

  // The pairing starts at `start` and lasts `lifetimeSeconds`; the service
  // asks for a poll every `intervalSeconds`.
  DevicePollSchedule(int64_t intervalSeconds, int64_t lifetimeSeconds, TimePoint start);

  // The wait before the next poll, never longer than the time left to the
  // deadline; nothing once less than kShortestWait is left.
  std::optional<Duration> nextWait(TimePoint now) const;
  // A slow_down answer: every later wait is kSlowDownStep longer.
  void slowDown();

  TimePoint deadline() const { return deadline_; }

 private:
  Duration lifetime_;
  Duration pace_;
  TimePoint deadline_;
};

}  // namespace tl::auth
