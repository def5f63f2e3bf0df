/*
 * Checks how settings text is decoded into a tree and encoded again, purely on strings, with no
 * file involved. Decoding follows strict JSON, with two allowances: a top-level null gives an
 * empty object, and a leading byte order mark is accepted. Encoding sorts the keys and indents by
 * two spaces while numbers keep the spelling they were read with. The last test ties both
 * directions together by decoding the encoder's output again and comparing the trees.
 */
#include "piconfig/settings_json.h"

#include <string>

#include <gtest/gtest.h>

namespace tl::piconfig {
namespace {

// The exact message for a valid first value followed by something else. Tests compare against it
// to tell this fault from ordinary syntax errors.
constexpr std::string_view kTrailing = "trailing content after the top-level object";

// Returns depth objects inside one another, counting the outermost: depth 2 gives {"a":{}}. It is
// used for both sides of the depth limit.
std::string nested(int depth) {
  std::string text = "{";
  for (int i = 1; i < depth; ++i) text += "\"a\":{";
  return text + std::string(static_cast<size_t>(depth), '}');
}

// Covers spellings that a conversion to a machine number would lose, such as 1.50, -0, 1E+2 and an
// integer of 23 digits.
TEST(SettingsJsonTest, RewritesNumbersAsWrittenWithSortedIndentedKeys) {
  const std::string text =
      R"({"zeta": 1.50, "alpha": 1e3, "mid": [-0, 1E+2, 12345678901234567890123, {"b": true, "a": null}],)"
      R"( "esc": "<a&b>", "empty": {}, "none": [], "ünï": "ü"})";
  auto decoded = decodePiSettings(text);
  ASSERT_TRUE(decoded) << decoded.error().message();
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

// White space around null is allowed. For duplicate keys the earlier value is dropped, so the
// output has a single "a" with the value 2.
TEST(SettingsJsonTest, NullIsAnEmptyObjectAndALaterDuplicateKeyWins) {
  auto nullDoc = decodePiSettings(" null \n");
  ASSERT_TRUE(nullDoc);
  EXPECT_EQ(encodePiSettings(*nullDoc), "{}\n");

  auto dup = decodePiSettings(R"({"a": 1, "a": 2})");
  ASSERT_TRUE(dup);
  EXPECT_EQ(encodePiSettings(*dup), "{\n  \"a\": 2\n}\n");
}

TEST(SettingsJsonTest, NumbersBeyondTheRangeOfADoubleAreKeptAsWritten) {
  // A 1 followed by 400 zeros, far above the largest double of about 1.8e308.
  const std::string hugeInteger = "1" + std::string(400, '0');
  // Mixes numbers that are too large, too small and ordinary, in an object, an array and a nested
  // object. The spelling 1e400 occurs twice, and each number must come back in its own place.
  auto decoded = decodePiSettings(R"({"a":1e400, "b": [-1E+999, 1e-400, 2.5], "c": {"d": )" +
                                  hugeInteger + R"(}, "e": 1e400})");
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(encodePiSettings(*decoded),
            "{\n"
            "  \"a\": 1e400,\n"
            "  \"b\": [\n"
            "    -1E+999,\n"
            "    1e-400,\n"
            "    2.5\n"
            "  ],\n"
            "  \"c\": {\n"
            "    \"d\": " +
                hugeInteger +
                "\n"
                "  },\n"
                "  \"e\": 1e400\n"
                "}\n");

  // Such a number is no excuse for anything else: the fault is named where
  // it stands.
  struct Case {
    std::string text;
    std::string error;
  };
  // Each text holds a number outside the range of a double together with a second fault, or at the
  // top level where an object belongs. In 01e400 the 0 is a complete number, so the parser meets
  // 1e400 where it expects a comma or the closing brace.
  const Case refused[] = {
      {R"({"a": 1e400,})",
       R"(syntax error while parsing object key - unexpected '}'; expected string literal)"},
      {R"({"a": 01e400})",
       "syntax error while parsing object - unexpected number literal; expected '}'"},
      {R"({"a": 1e400} 1)", std::string(kTrailing)},
      {"1e400", "top-level value is a number, not an object"},
  };
  for (const auto& c : refused) {
    auto result = decodePiSettings(c.text);
    ASSERT_FALSE(result) << c.text;
    // Looks for a part of the message, so text around it, such as a position, may change without
    // breaking the test.
    EXPECT_NE(result.error().message().find(c.error), std::string::npos)
        << c.text << ": " << result.error().message();
  }
}

TEST(SettingsJsonTest, RefusesWhatIsNotExactlyOneObject) {
  struct Case {
    const char* name;
    std::string text;
    bool trailing;
  };
  // The flag depends on where the fault stands. In "{} // done" the object is complete and the
  // comment is trailing content, while a comment before or inside the object is a plain syntax
  // error. An array or a string on its own is complete but not an object, so it is not trailing
  // content either.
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
    // Compares two booleans, so it also fails when an ordinary syntax error is reported as
    // trailing content.
    EXPECT_EQ(decoded.error().message() == kTrailing, c.trailing)
        << c.name << ": " << decoded.error().message();
  }
}

// The whole of JSON's grammar, as a person or Pi may have written the file.
TEST(SettingsJsonTest, AcceptsExactlyTheJsonGrammar) {
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
  // Much of this table matches the one for the quick reader, but the flag means something else
  // here: whether the text is accepted at all. Nesting of 400, a top-level null, a byte order mark
  // and numbers outside the range of a double are therefore true. Raw bytes are written as \x
  // escapes so that each malformed UTF-8 sequence is exactly the one named.
  const Case cases[] = {
      {"empty object", "{}", true},
      {"white space around", "\t{\r\n\"a\"\n:\t1\r}\n ", true},
      {"numbers as written",
       R"({"n": [-0, 0, 1.5, 1.50, 1e3, 1E+2, -1.25e-3, 12345678901234567890123, 9007199254740993]})",
       true},
      {"escapes",
       R"({"s": "\" \\ \/ \b \f \n \r \t \u0041 \u00e9 \u20AC \ud83d\ude00 \u0000 <&>"})", true},
      {"escaped key", R"({"\u0061": 1, "b\n": 2})", true},
      {"raw UTF-8 and DEL",
       "{\"\xc3\xbc\": \"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\x7f\xf4\x8f\xbf\xbf\"}", true},
      {"duplicates keep the last", R"({"a": 1, "a": {"b": 2}, "a": [3, {"c": null}]})", true},
      {"nesting", R"({"a": {"b": {"c": [[], {}, [[1]], "x"]}}, "t": true, "f": false, "n": null})",
       true},
      {"deep", nested(400), true},
      {"deeper than allowed", nested(10001), false},
      {"top-level null", "null", true},
      {"byte order mark", "\xef\xbb\xbf{\"a\": 1}", true},
      {"exponents of two digits", R"({"a": [1e99, -1.5E-99, 0.1e+09]})", true},
      {"long integer", "{\"a\": -1" + std::string(199, '7') + ".25}", true},
      {"tiny number", R"({"a": 1e-400})", true},
      {"huge number", R"({"a": 1e999})", true},
      {"huge negative number", R"({"a": -1e999})", true},
      {"huge integer", "{\"a\": 1" + std::string(400, '0') + "}", true},
      {"blank", "  \n", false},
      {"empty", "", false},
      {"line comment", "{\"a\": 1 // note\n}", false},
      {"block comment", "/* x */ {}", false},
      {"trailing comma", R"({"a": 1,})", false},
      {"trailing comma in array", R"({"a": [1,]})", false},
      {"missing comma", R"({"a": [1 2]})", false},
      {"missing colon", R"({"a" 1})", false},
      {"bare key", "{a: 1}", false},
      {"single quotes", "{'a': 1}", false},
      {"leading zero", R"({"a": 01})", false},
      {"bare point", R"({"a": 1.})", false},
      {"leading point", R"({"a": .5})", false},
      {"plus sign", R"({"a": +1})", false},
      {"lone minus", R"({"a": -})", false},
      {"empty exponent", R"({"a": 1e})", false},
      {"cut literal", R"({"a": tru})", false},
      {"long literal", R"({"a": truex})", false},
      {"upper-case literal", R"({"a": True})", false},
      {"control character", "{\"a\": \"\x01\"}", false},
      {"raw line feed", "{\"a\": \"x\ny\"}", false},
      {"NUL byte", std::string("{\"a\": \"x\0y\"}", 11), false},
      {"unknown escape", R"({"a": "\x"})", false},
      {"bad hex", R"({"a": "\u12G4"})", false},
      {"short hex", R"({"a": "\u12"})", false},
      {"lone high surrogate", R"({"a": "\ud800"})", false},
      {"lone low surrogate", R"({"a": "\udc00"})", false},
      {"high surrogate then letter", R"({"a": "\ud800\u0041"})", false},
      {"overlong", "{\"a\": \"\xc0\x80\"}", false},
      {"overlong three bytes", "{\"a\": \"\xe0\x80\x80\"}", false},
      {"overlong four bytes", "{\"a\": \"\xf0\x80\x80\x80\"}", false},
      {"encoded surrogate", "{\"a\": \"\xed\xa0\x80\"}", false},
      {"beyond U+10FFFF", "{\"a\": \"\xf4\x90\x80\x80\"}", false},
      {"lone continuation", "{\"a\": \"\x80\"}", false},
      {"cut sequence", "{\"a\": \"\xe2\x82\"}", false},
      {"invalid UTF-8 in key", "{\"\xc3\": 1}", false},
      {"unterminated string", "{\"a\": \"x", false},
  };
  for (const auto& c : cases) {
    auto decoded = decodePiSettings(c.text);
    // On a mismatch the output shows the decoded tree if the text was wrongly accepted, or the
    // error if it was wrongly refused.
    ASSERT_EQ(decoded.has_value(), c.accepted)
        << c.name << ": " << (decoded ? encodePiSettings(*decoded) : decoded.error().message());
    // A refused text has no tree to encode, so the round trip below applies to accepted texts
    // only.
    if (!decoded) continue;
    // What is accepted is written so that it reads back to the same tree.
    auto again = decodePiSettings(encodePiSettings(*decoded));
    ASSERT_TRUE(again) << c.name << ": " << again.error().message();
    // Trees are compared and not texts, because the encoder may change layout, key order and
    // escapes.
    EXPECT_EQ(*again, *decoded) << c.name;
  }
}

}  // namespace
}  // namespace tl::piconfig
