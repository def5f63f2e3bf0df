/*
 * Checks how JSON text is read into values and written back, each test standing alone with its
 * input inline. Reading yields a result that holds either a value or an error whose wording is
 * compared in full, so a change of phrase breaks these tests as surely as a change of parsing.
 */
#include "base/json.h"

#include <cmath>
#include <limits>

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

// 1e400 is past the largest double, about 1.8e308, and must not fail the whole text. The same
// characters inside a string or as a key have to stay as they were.
TEST(JsonTest, NumbersBeyondADoubleReadAsInfiniteInPlace) {
  const double inf = std::numeric_limits<double>::infinity();
  for (auto read : {parseFirstJsonValue, parseSingleJsonValue}) {
    auto value = read(R"({"a":1e400,"s":"1e400","k":[-1e999, "x", 2],"1e400":"key",)"
                      R"("e":"\"1e400","z":0.5e-400})");
    ASSERT_TRUE(value) << value.error().message();
    EXPECT_EQ((*value)["a"].get<double>(), inf);
    EXPECT_EQ((*value)["s"], "1e400");
    EXPECT_EQ((*value)["k"][0].get<double>(), -inf);
    EXPECT_EQ((*value)["k"][1], "x");
    EXPECT_EQ((*value)["k"][2], 2);
    EXPECT_EQ((*value)["1e400"], "key");
    // The escaped quote does not end the string, so the 1e400 after it is still text.
    EXPECT_EQ((*value)["e"], "\"1e400");
    EXPECT_EQ((*value)["z"].get<double>(), 0.0);
  }
  EXPECT_EQ(parseSingleJsonValue("-1e400")->get<double>(), -inf);
}

TEST(JsonTest, FailuresAreToldInPlainWords) {
  // Byte positions count from one: in {"a":1,} the closing brace is the eighth byte.
  const std::pair<std::string, std::string> cases[] = {
      {"", "no JSON value in an empty text"},
      {" \n", "no JSON value in an empty text"},
      {"<html>", "invalid character '<' at byte 1 of the JSON text"},
      {R"({"a":1,})", "invalid character '}' at byte 8 of the JSON text"},
      {R"({"a":)", "unexpected end of JSON input"},
      {"\xff", "invalid character byte 0xff at byte 1 of the JSON text"},
      {R"({"a":1} x)", "invalid character 'x' at byte 9 of the JSON text"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    auto r = parseSingleJsonValue(text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), message);
  }
}

}  // namespace
}  // namespace tl
