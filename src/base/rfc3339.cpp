/*
 * Converts between RFC 3339 text and UTC time points. Parsing checks the separators at their fixed
 * positions, then the digits and ranges, then reads an optional fraction and the zone, whose
 * offset it subtracts; text that fails a step gives nullopt. Formatting writes whole seconds with
 * "Z", so a parsed fraction does not survive the round trip.
 */
#include "base/rfc3339.h"

#include <fmt/format.h>

namespace tl {

namespace {

using namespace std::chrono;

// Reads exactly `width` decimal digits at `pos`.
std::optional<int> digits(std::string_view text, size_t pos, size_t width) {
  if (pos + width > text.size()) return std::nullopt;
  int value = 0;
  for (size_t i = pos; i < pos + width; ++i) {
    const char c = text[i];
    // Signs and spaces are refused too, so "+5" is not a number here.
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

TimePoint currentTime() {
  return floor<microseconds>(system_clock::now());
}

std::optional<TimePoint> parseRFC3339(std::string_view text) {
  // Fixed part: YYYY-MM-DDTHH:MM:SS
  if (text.size() < 20) return std::nullopt;
  // The length check leaves at least one character after the 19 fixed ones, so text[19] can be
  // read below.
  if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':')
    return std::nullopt;
  const auto y = digits(text, 0, 4);
  const auto mo = digits(text, 5, 2);
  const auto d = digits(text, 8, 2);
  const auto h = digits(text, 11, 2);
  const auto mi = digits(text, 14, 2);
  const auto s = digits(text, 17, 2);
  if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
  const year_month_day date{year{*y}, month{static_cast<unsigned>(*mo)},
                            day{static_cast<unsigned>(*d)}};
  // date.ok() knows month lengths and leap years: 2023-02-29 is refused. So is a leap second,
  // written as 60.
  if (!date.ok() || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;

  size_t pos = 19;
  microseconds fraction{0};
  if (text[pos] == '.' || text[pos] == ',') {
    ++pos;
    const size_t start = pos;
    int64_t us = 0;
    int scale = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits beyond microseconds are read and dropped.
      if (scale < 6) {
        us = us * 10 + (text[pos] - '0');
        ++scale;
      }
      ++pos;
    }
    if (pos == start) return std::nullopt;
    // Scales short fractions up to microseconds: ".5" gives 5, then five multiplications make
    // 500000. ".1234567" was already cut to 123456.
    for (; scale < 6; ++scale) us *= 10;
    fraction = microseconds{us};
  }

  seconds offset{0};
  // The zone must be all the remaining text, so trailing characters are refused, as is a
  // lower-case "z".
  const std::string_view zone = text.substr(pos);
  if (zone == "Z") {
    offset = seconds{0};
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
    const auto oh = digits(zone, 1, 2);
    const auto om = digits(zone, 4, 2);
    if (!oh || !om || *oh > 23 || *om > 59) return std::nullopt;
    offset = hours{*oh} + minutes{*om};
    if (zone[0] == '-') offset = -offset;
  } else {
    return std::nullopt;
  }

  // Whole seconds in 64 bits, then microseconds: neither can overflow for a
  // four-digit year.
  const sys_seconds local = sys_days{date} + hours{*h} + minutes{*mi} + seconds{*s};
  // Local time runs ahead of UTC by the offset: 12:00:00+02:00 becomes 10:00:00Z.
  return TimePoint{local - offset} + fraction;
}

std::string formatRFC3339UTC(TimePoint t) {
  // floor rounds towards the past even before 1970, which keeps the time of day from going
  // negative: one second before the epoch prints as 1969-12-31T23:59:59Z.
  const auto whole = floor<seconds>(t);
  const auto dayStart = floor<days>(whole);
  const year_month_day date{dayStart};
  const hh_mm_ss time{whole - dayStart};
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     time.hours().count(), time.minutes().count(), time.seconds().count());
}

}  // namespace tl
