#include "piconfig/settings_json.h"

#include <gtest/gtest.h>

namespace tl::piconfig {
namespace {

TEST(SettingsJsonTest, RewritesNumbersAsWrittenWithSortedIndentedKeys) {
  const std::string text =
      R"({"zeta": 1.50, "alpha": 1e3, "mid": [-0, 1E+2, 12345678901234567890123, {"b": true, "a": null}],)"
      R"( "esc": "<a&b>", "empty": {}, "none": [], "ünï": "ü"})";
  auto decoded = decodePiSettings(text);
  ASSERT_TRUE(decoded) << decoded.error().error.message();
  EXPECT_EQ(encodePiSettings(*decoded),
            "{\n"
            "  \"alpha\": 1e3,\n"
            "  \"empty\": {},\n"
            "  \"esc\": \"\\u003ca\\u0026b\\u003e\",\n"
            "  \"mid\": [\n"
            "    -0,\n"
            "    1E+2,\n"
            "    12345678901234567890123,\n"
            "    {\n"
            "      \"a\": null,\n"
            "      \"b\": true\n"
            "    }\n"
            "  ],\n"
            "  \"none\": [],\n"
            "  \"zeta\": 1.50,\n"
            "  \"ünï\": \"ü\"\n"
            "}\n");
}

TEST(SettingsJsonTest, NullIsAnEmptyObjectAndALaterDuplicateKeyWins) {
  auto null_doc = decodePiSettings(" null \n");
  ASSERT_TRUE(null_doc);
  EXPECT_EQ(encodePiSettings(*null_doc), "{}\n");

  auto dup = decodePiSettings(R"({"a": 1, "a": 2})");
  ASSERT_TRUE(dup);
  EXPECT_EQ(encodePiSettings(*dup), "{\n  \"a\": 2\n}\n");
}

TEST(SettingsJsonTest, RefusesWhatIsNotExactlyOneObject) {
  struct Case {
    const char* name;
    std::string text;
    bool trailing;
  };
  const Case cases[] = {
      {"line comment", "{\"a\": 1 // note\n}", false},
      {"block comment", "/* x */ {}", false},
      {"trailing comma", "{\"a\": 1,}", false},
      {"array", "[1, 2]", false},
      {"string", "\"text\"", false},
      {"number", "42", false},
      {"boolean", "true", false},
      {"invalid UTF-8", "{\"a\": \"\xff\xfe\"}", false},
      {"cut short", "{\"a\": ", false},
      {"two objects", "{}{}", true},
      {"object then text", "{\"a\": 1} x", true},
      {"null then object", "null {}", true},
      {"comment after object", "{} // done", true},
  };
  for (const auto& c : cases) {
    auto decoded = decodePiSettings(c.text);
    ASSERT_FALSE(decoded) << c.name;
    EXPECT_EQ(decoded.error().trailing, c.trailing)
        << c.name << ": " << decoded.error().error.message();
    if (c.trailing) {
      EXPECT_EQ(decoded.error().error.message(), "trailing content after the top-level object");
    }
  }
}

}  // namespace
}  // namespace tl::piconfig
