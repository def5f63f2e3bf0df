#include "base/json.h"

#include <gtest/gtest.h>

namespace tl {
namespace {

TEST(JsonTest, DumpSortsKeysAndEscapesHtmlCharacters) {
  Json value = {{"z", "a<b>&c\xe2\x80\xa8"}, {"a", 1}, {"m", {{"y", true}, {"b", nullptr}}}};
  EXPECT_EQ(dumpHtmlSafe(value),
            R"({"a":1,"m":{"b":null,"y":true},"z":"a\u003cb\u003e\u0026c\u2028"})");
}

TEST(JsonTest, FirstValueIgnoresTrailingDataSingleValueRefusesIt) {
  EXPECT_EQ((*parseFirstJsonValue(R"({"a":1} {"a":2})"))["a"], 1);
  EXPECT_FALSE(parseSingleJsonValue(R"({"a":1} {"a":2})"));
  EXPECT_TRUE(parseSingleJsonValue(" {\"a\":1}\n\t"));
  EXPECT_FALSE(parseFirstJsonValue("<html>"));
  EXPECT_FALSE(parseFirstJsonValue(""));
}

}  // namespace
}  // namespace tl
