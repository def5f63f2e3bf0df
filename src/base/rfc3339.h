// Date-times as the service sends them (RFC 3339) and as the launcher writes
// them (UTC, "Z", whole seconds).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tl {

// Microseconds hold every RFC 3339 date-time (years 0000 to 9999) and then
// some; the system clock's nanoseconds end in 2262, and a service that says
// "paid until 9999-12-31" means it.
using TimePoint = std::chrono::sys_time<std::chrono::microseconds>;

// The wall clock as a TimePoint.
TimePoint currentTime();

// "2006-01-02T15:04:05Z" or with a numeric offset ("+03:00"), fractional
// seconds accepted (digits past microseconds are dropped); calendar fields
// are range-checked. Nothing else parses.
std::optional<TimePoint> parseRFC3339(std::string_view text);

// The instant in UTC with "Z" and the fraction of a second dropped.
std::string formatRFC3339UTC(TimePoint t);

}  // namespace tl
