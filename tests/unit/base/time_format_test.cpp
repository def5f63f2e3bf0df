/*
 * Formats millisecond counts since the Unix epoch as UTC text, dropping the fraction toward the
 * past.
 */
#include "base/time_format.h"

#include <gtest/gtest.h>

namespace tl {
namespace {

TEST(TimeFormatTest, UtcWithWholeSecondsAndZ) {
  struct Case {
    int64_t millis;
    std::string text;
  };
  // -1 falls in the last second of 1969, not at zero.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {1718000000999, "2024-06-10T06:13:20Z"},
      {1709164800000, "2024-02-29T00:00:00Z"},
      {-1, "1969-12-31T23:59:59Z"},
      {253402300799000, "9999-12-31T23:59:59Z"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(formatRFC3339UTC(fromUnixMillis(c.millis)), c.text) << c.millis;
}

}  // namespace
}  // namespace tl
