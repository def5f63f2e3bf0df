/*
 * Covers the timestamp parser and the formatter, which meet in the last test, where parsed text is
 * written back in UTC. The parser takes one strict form and yields nothing for the rest.
 */
#include "base/rfc3339.h"

#include <gtest/gtest.h>

namespace tl {
namespace {

using namespace std::chrono;

TEST(Rfc3339Test, ParsesZuluOffsetsAndFractions) {
  const auto base = sys_days{2026y / March / 5} + 7h;
  struct Case {
    std::string text;
    TimePoint expected;
  };
  // The offset is subtracted: 23:30 at -07:30 is 07:00 UTC on the next day. Digits past the
  // microsecond are cut, not rounded.
  const Case cases[] = {
      {"2026-03-05T07:00:00Z", base},
      {"2026-03-05T10:00:00+03:00", base},
      {"2026-03-04T23:30:00-07:30", base},
      {"2026-03-05T07:00:00.5Z", base + 500ms},
      {"2026-03-05T07:00:00.123456789123Z", base + 123456us},
      {"2024-02-29T00:00:00Z", sys_days{2024y / February / 29}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = parseRFC3339(c.text);
    ASSERT_TRUE(t);
    EXPECT_EQ(*t, c.expected);
  }
}

TEST(Rfc3339Test, RefusesAnythingElse) {
  // 2026 is no leap year, so 29 February is refused, and so is a leap second.
  for (const char* text :
       {"", "2026-03-05", "2026-03-05 07:00:00Z", "2026-03-05t07:00:00Z", "2026-03-05T07:00:00z",
        "2026-03-05T07:00:00", "2026-03-05T07:00:00+0300", "2026-03-05T07:00:00.Z",
        "2026-13-05T07:00:00Z", "2026-02-29T07:00:00Z", "2026-03-05T24:00:00Z",
        "2026-03-05T07:60:00Z", "2026-03-05T07:00:60Z", "2026-03-05T07:00:00+24:00",
        "2026-03-05T07:00:00Z ", "+2026-03-05T07:00:00Z", "1772694000000"}) {
    EXPECT_FALSE(parseRFC3339(text)) << text;
  }
}

TEST(Rfc3339Test, FormatsUtcWithWholeSeconds) {
  EXPECT_EQ(formatRFC3339UTC(*parseRFC3339("2026-03-05T10:00:00.999+03:00")),
            "2026-03-05T07:00:00Z");
  // This is half a second before the epoch: rounding toward zero would print 1970-01-01T00:00:00Z.
  EXPECT_EQ(formatRFC3339UTC(sys_days{1969y / December / 31} + 23h + 59min + 59s + 500ms),
            "1969-12-31T23:59:59Z");
}

}  // namespace
}  // namespace tl
