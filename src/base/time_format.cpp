/*
 * Turns a count of milliseconds since 1970 into a time point, and a time point into UTC text by
 * splitting it into a calendar day and a time of day.
 */
#include "base/time_format.h"

#include <fmt/format.h>

namespace tl {

UnixMillis fromUnixMillis(int64_t millis) {
  return UnixMillis(std::chrono::milliseconds(millis));
}

std::string formatRFC3339UTC(UnixMillis time) {
  using namespace std::chrono;
  // Whole seconds towards the past, so an instant before 1970 keeps its second.
  const sys_seconds seconds = floor<std::chrono::seconds>(time);
  // Rounding down keeps the remainder within 0 to 86399 seconds before 1970 too: -1 ms becomes
  // second -1, day -1, and prints 1969-12-31T23:59:59Z.
  const sys_days day = floor<days>(seconds);
  const year_month_day date(day);
  const hh_mm_ss clock(seconds - day);
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     clock.hours().count(), clock.minutes().count(), clock.seconds().count());
}

}  // namespace tl
