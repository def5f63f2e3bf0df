// Date-times as the service sends them (RFC 3339) and as the launcher writes
// them (UTC, "Z", whole seconds).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tl {

using TimePoint = std::chrono::system_clock::time_point;

// "2006-01-02T15:04:05Z" or with a numeric offset ("+03:00"), fractional
// seconds accepted; calendar fields are range-checked. Nothing else parses.
std::optional<TimePoint> parseRFC3339(std::string_view text);

// The instant in UTC with "Z" and the fraction of a second dropped.
std::string formatRFC3339UTC(TimePoint t);

}  // namespace tl
