/*
 * Holds the quick settings reader against the thorough one over a shared table of texts. The quick
 * reader may decline a text, which is not a verdict that the text is bad, but whatever it accepts
 * must give the same tree and the same encoded output. The combined reader must match the thorough
 * one in results and in errors, so callers cannot tell which of the two did the work. A second
 * test covers the variant that builds only chosen top-level members.
 */
#include "piconfig/settings_json_quick.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "piconfig/settings_json.h"

namespace tl::piconfig {
namespace {

// Returns an object nested depth levels deep, the outermost one included. For depth 3 the loop
// runs twice and three braces close it: {"a":{"a":{}}}.
std::string nested(int depth) {
  std::string text = "{";
  for (int i = 1; i < depth; ++i) text += "\"a\":{";
  return text + std::string(static_cast<size_t>(depth), '}');
}

// One text and whether the quick reader accepts it. False covers both malformed text and valid
// text that is left to the thorough reader, so it must not be read as "invalid".
struct Case {
  const char* name;
  std::string text;
  bool quick;  // the quick reader takes it on
};

// Texts the two readers must agree on: the quick reader builds the same tree
// as the thorough one, and hands over everything the thorough one refuses.
std::vector<Case> cases() {
  // Several rows marked false are still valid settings: the top-level null, the byte order mark,
  // nesting of 400 and numbers outside the range of a double. For the numbers, size decides and
  // not length: 200 digits still fit below about 1.8e308, while a 1 with 400 zeros does not. When
  // adding a row, set the flag by what the quick reader takes on, not by what JSON allows.
  return {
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
      {"deep but within the quick limit", nested(200), true},
      {"deep beyond the quick limit", nested(400), false},
      {"deeper than allowed", nested(10001), false},
      {"top-level null", "null", false},
      {"byte order mark", "\xef\xbb\xbf{\"a\": 1}", false},
      {"exponents of two digits", R"({"a": [1e99, -1.5E-99, 0.1e+09]})", true},
      {"long integer", "{\"a\": -1" + std::string(199, '7') + ".25}", true},
      {"tiny number", R"({"a": 1e-400})", false},
      {"huge number", R"({"a": 1e999})", false},
      {"huge negative number", R"({"a": -1e999})", false},
      {"huge integer", "{\"a\": 1" + std::string(400, '0') + "}", false},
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
      {"array", "[1, 2]", false},
      {"string", "\"text\"", false},
      {"number", "42", false},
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
      {"NUL byte outside", std::string("{\"a\": 1}\0", 9), false},
      {"unknown escape", R"({"a": "\x"})", false},
      {"bad hex", R"({"a": "\u12G4"})", false},
      {"short hex", R"({"a": "\u12"})", false},
      {"lone high surrogate", R"({"a": "\ud800"})", false},
      {"lone low surrogate", R"({"a": "\udc00"})", false},
      {"high surrogate then letter", R"({"a": "\ud800\u0041"})", false},
      {"invalid UTF-8", "{\"a\": \"\xff\xfe\"}", false},
      {"overlong", "{\"a\": \"\xc0\x80\"}", false},
      {"overlong three bytes", "{\"a\": \"\xe0\x80\x80\"}", false},
      {"overlong four bytes", "{\"a\": \"\xf0\x80\x80\x80\"}", false},
      {"encoded surrogate", "{\"a\": \"\xed\xa0\x80\"}", false},
      {"beyond U+10FFFF", "{\"a\": \"\xf4\x90\x80\x80\"}", false},
      {"lone continuation", "{\"a\": \"\x80\"}", false},
      {"cut sequence", "{\"a\": \"\xe2\x82\"}", false},
      {"invalid UTF-8 in key", "{\"\xc3\": 1}", false},
      {"cut short", "{\"a\": ", false},
      {"unterminated string", "{\"a\": \"x", false},
      {"two objects", "{}{}", false},
      {"object then text", R"({"a": 1} x)", false},
      {"null then object", "null {}", false},
      {"comment after object", "{} // done", false},
  };
}

TEST(SettingsJsonQuickTest, AgreesWithTheThoroughReader) {
  // The vector returned by cases() lives until the loop ends, because the range-based for binds it
  // to a reference.
  for (const auto& c : cases()) {
    const auto quick = decodeWellFormedPiSettings(c.text);
    const auto thorough = decodePiSettingsThoroughly(c.text);
    // Checked in both directions: a text the quick reader starts to accept, or stops accepting,
    // fails here even if the trees would agree.
    EXPECT_EQ(quick.has_value(), c.quick) << c.name;
    if (quick) {
      // Stops the test if the thorough reader refuses what the quick one took, since the next
      // lines dereference its result.
      ASSERT_TRUE(thorough) << c.name << ": " << thorough.error().error.message();
      EXPECT_EQ(*quick, *thorough) << c.name;
      // The encoded text is compared besides the tree, so a difference in how the two are written
      // out shows as well.
      EXPECT_EQ(encodePiSettings(*quick), encodePiSettings(*thorough)) << c.name;
    }

    // The combined reader answers exactly as the thorough one, refusals included.
    const auto combined = decodePiSettings(c.text);
    // Has to hold before the branches below, which read the value or the error of both results.
    ASSERT_EQ(combined.has_value(), thorough.has_value()) << c.name;
    if (thorough) {
      EXPECT_EQ(*combined, *thorough) << c.name;
    } else {
      EXPECT_EQ(combined.error().error.message(), thorough.error().error.message()) << c.name;
      // The trailing flag is compared apart from the message, because it is a separate field of
      // the error.
      EXPECT_EQ(combined.error().trailing, thorough.error().trailing) << c.name;
    }
  }
}

TEST(SettingsJsonQuickTest, BuildsOnlyTheChosenTopLevelMembersButChecksEverything) {
  // The second key does not occur in the text; it must simply be absent from the result, neither
  // an error nor a null member.
  const std::array<std::string_view, 2> keys = {"packages", "missing"};
  const std::string text =
      R"({"packages": ["x", {"y": 1.50}], "big": {"packages": 1, "s": "\u00e9"}, "n": 1e3,)"
      R"( "packages": ["z"]})";
  auto partial = decodeWellFormedPiSettings(text, keys);
  ASSERT_TRUE(partial);
  // The later of the two top-level packages members wins, so only "z" is left. The packages member
  // inside big is not at the top level and is not picked up.
  EXPECT_EQ(encodePiSettings(*partial), "{\n  \"packages\": [\n    \"z\"\n  ]\n}\n");

  // A fault in a member left out still hands the text over.
  for (const std::string bad : {R"({"packages": [], "big": {"a": 1,}})", R"({"big": "\ud800"})",
                                R"({"big": [1e999]})", "{\"big\": \"\xc0\x80\"}"}) {
    // In each text the fault sits inside big, which is not among the keys: a trailing comma, a
    // lone surrogate, a number too large for a double and an overlong UTF-8 sequence. Skipped
    // members must therefore be checked as strictly as built ones.
    EXPECT_FALSE(decodeWellFormedPiSettings(bad, keys)) << bad;
  }
}

}  // namespace
}  // namespace tl::piconfig
