#include "auth/device_poll_schedule.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace tl::auth {
namespace {

using namespace std::chrono_literals;
using Duration = DevicePollSchedule::Duration;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Every wait the schedule gives from the start until it ends, each slept in
// full, with a slow_down answer after the polls numbered in `slowDowns`.
std::vector<Duration> allWaits(int64_t interval, int64_t lifetime,
                               const std::vector<size_t>& slowDowns = {}) {
  const auto start = std::chrono::steady_clock::now();
  DevicePollSchedule schedule(interval, lifetime, start);
  std::vector<Duration> waits;
  auto now = start;
  while (const auto wait = schedule.nextWait(now)) {
    waits.push_back(*wait);
    now += *wait;
    for (size_t poll : slowDowns) {
      if (poll == waits.size()) schedule.slowDown();
    }
    if (waits.size() > 100000) break;  // a spin: the checks below report it
  }
  return waits;
}

TEST(DevicePollScheduleTest, NoIntervalTheServiceSendsMakesItSpinOrSleepPastTheDeadline) {
  struct Case {
    const char* name;
    int64_t interval, lifetime;
    std::vector<size_t> slowDowns;
    std::vector<Duration> waits;  // empty: only the bounds are checked
  };
  const std::vector<Duration> tenMinutesOnce = {600s};
  const Case cases[] = {
      {"the usual five seconds", 5, 600, {}, std::vector<Duration>(120, 5s)},
      {"one second", 1, 600, {}, std::vector<Duration>(600, 1s)},
      {"zero falls back to five seconds", 0, 600, {}, std::vector<Duration>(120, 5s)},
      {"negative falls back to five seconds", -7, 600, {}, std::vector<Duration>(120, 5s)},
      {"the smallest integer", kMin, 600, {}, std::vector<Duration>(120, 5s)},
      // Longer than the pairing: one poll at its end, not a sleep of years.
      {"just longer than the pairing", 601, 600, {}, tenMinutesOnce},
      {"99999999999 seconds", 99999999999, 600, {}, tenMinutesOnce},
      // Its milliseconds overflowed a 64-bit count into a wait of zero.
      {"9.3e15 seconds", 9300000000000000, 600, {}, tenMinutesOnce},
      {"the largest integer", kMax, 600, {}, tenMinutesOnce},
      // The last wait is what is left, not a whole interval past the end.
      {"an interval that does not divide the pairing", 7, 20, {}, {7s, 7s, 6s}},
      {"slow_down adds five seconds to every later wait", 5, 600, {1, 2}, {}},
      {"slow_down never goes past the pairing's end", 5, 30, {1, 2, 3, 4}, {5s, 10s, 15s}},
      {"a pairing of no time polls never", 5, 0, {}, {}},
      {"a negative lifetime polls never", 5, -1, {}, {}},
      {"the largest lifetime is bounded", 3600, kMax, {}, std::vector<Duration>(24, 3600s)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Duration> waits = allWaits(c.interval, c.lifetime, c.slowDowns);
    const Duration lifetime =
        std::chrono::seconds(std::clamp<int64_t>(c.lifetime, 0, 24 * 60 * 60));
    Duration total{0};
    for (const Duration wait : waits) {
      EXPECT_GE(wait, DevicePollSchedule::kShortestWait);
      total += wait;
    }
    EXPECT_LE(total, lifetime);
    if (!c.waits.empty() || c.lifetime <= 0) {
      EXPECT_EQ(waits, c.waits);
    }
  }
  const std::vector<Duration> slowed = allWaits(5, 600, {1, 2});
  ASSERT_GE(slowed.size(), 4u);
  EXPECT_EQ(std::vector<Duration>(slowed.begin(), slowed.begin() + 4),
            (std::vector<Duration>{5s, 10s, 15s, 15s}));
}

// Whatever the clock reads: before the start the wait stays the interval;
// past the deadline the pairing is over.
TEST(DevicePollScheduleTest, NoReadingOfTheClockStretchesAWait) {
  const auto start = std::chrono::steady_clock::now();
  DevicePollSchedule schedule(5, 600, start);
  EXPECT_EQ(schedule.nextWait(start - std::chrono::hours(24 * 365)), Duration(5s));
  EXPECT_EQ(schedule.nextWait(start + 598s), Duration(2s));
  EXPECT_EQ(schedule.nextWait(start + 599s + 500ms), std::nullopt);
  EXPECT_EQ(schedule.nextWait(start + std::chrono::hours(24 * 365)), std::nullopt);
  EXPECT_EQ(schedule.deadline(), start + 600s);
}

}  // namespace
}  // namespace tl::auth
