/*
 * Pins down the text helpers with tables of input and expected output: quoting, trimming, case
 * folding, query escaping and cleaning text for a terminal. Much of the input is written as raw
 * bytes, because the helpers must tell valid UTF-8 from broken sequences and treat the two
 * differently.
 */
#include "base/text.h"

#include <gtest/gtest.h>

namespace tl {
namespace {

TEST(QuoteTest, EscapesLikeGoQuoting) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"", "\"\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\there\nnl\r\a\b\f\v", "\"tab\\there\\nnl\\r\\a\\b\\f\\v\""},
      {std::string("nul\0x", 5), "\"nul\\x00x\""},
      {"\x7f", "\"\\x7f\""},
      {"\xff\xfe", "\"\\xff\\xfe\""},
      {"привет — ok", "\"привет — ok\""},
      {"\xc2\xa0", "\"\\u00a0\""},              // no-break space is not printable
      {"\xe2\x80\xa8", "\"\\u2028\""},          // line separator
      {"\xef\xbb\xbf", "\"\\ufeff\""},          // byte order mark
      {"\xf3\xa0\x80\x81", "\"\\U000e0001\""},  // tag character
      {"😀", "\"😀\""},
      {"\xc0\xaf", "\"\\xc0\\xaf\""},  // overlong encoding
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.in;
}

TEST(TrimSpaceTest, TrimsUnicodeSpaces) {
  EXPECT_EQ(trimSpace("  a b \t\n"), "a b");
  EXPECT_EQ(trimSpace("\xc2\xa0tok\xe3\x80\x80"), "tok");          // NBSP, ideographic space
  EXPECT_EQ(trimSpace("\xc2\x85\xe2\x80\x83x\xe2\x80\xa9"), "x");  // NEL, em space, para sep
  EXPECT_EQ(trimSpace("\xe2\x80\x8bx"), "\xe2\x80\x8bx");          // zero width space is not space
  // A byte that is not valid UTF-8 is not a space, so it stops the trimming and stays.
  EXPECT_EQ(trimSpace(" \xff "), "\xff");
  EXPECT_EQ(trimSpace(" \t "), "");
}

TEST(EqualFoldTest, FoldsCaseForIdentifiers) {
  EXPECT_TRUE(equalFold("OpenAI_API_Key", "OPENAI_API_KEY"));
  // The literal is split because E is a hex digit and would otherwise be read as part of \xaa.
  EXPECT_TRUE(
      equalFold("\xe2\x84\xaa"
                "EY",
                "key"));  // Kelvin sign folds to k
  EXPECT_FALSE(equalFold("KEY", "KEYS"));
  EXPECT_FALSE(equalFold("KEY_", "KEY-"));
}

TEST(QueryEscapeTest, KeepsUnreservedAndEncodesTheRest) {
  EXPECT_EQ(queryEscape("aZ09-_.~"), "aZ09-_.~");
  // A space turns into a plus, so a real plus has to become %2B to stay distinct.
  EXPECT_EQ(queryEscape("a b&c=d/e+f?%"), "a+b%26c%3Dd%2Fe%2Bf%3F%25");
  EXPECT_EQ(queryEscape("ж"), "%D0%B6");
}

TEST(SafeForTerminalTest, ControlsAndBrokenUtf8BecomeTheStandInAndTextStays) {
  const std::string x = "\uFFFD";
  struct Case {
    std::string name, in;
    LineFeeds lineFeeds;
    std::string out;
  };
  const Case cases[] = {
      {"plain text, Cyrillic and emoji", "ann@example.com Профиль 🙂", LineFeeds::Replace,
       "ann@example.com Профиль 🙂"},
      // A window title set, the screen cleared, a colour, a forged line.
      {"escape sequences and a forged line", "a\x1b]0;owned\x07\x1b[2J\x1b[31mred\r\nauth:   fake",
       LineFeeds::Replace,
       "a" + x + "]0;owned" + x + x + "[2J" + x + "[31mred" + x + x + "auth:   fake"},
      {"OSC 52 writes the clipboard", "\x1b]52;c;aGk=\x1b\\", LineFeeds::Replace,
       x + "]52;c;aGk=" + x + "\\"},
      {"NUL, TAB, DEL", std::string("a\0b\tc\x7f", 6), LineFeeds::Replace,
       "a" + x + "b" + x + "c" + x},
      {"C1 CSI as UTF-8",
       "a\xc2\x9b"
       "31mb",
       LineFeeds::Replace, "a" + x + "31mb"},
      {"C1 next to its neighbours", "\xc2\x9f\xc2\xa0", LineFeeds::Replace, x + "\xc2\xa0"},
      {"raw C1 bytes",
       "a\x9b"
       "2J\x84",
       LineFeeds::Replace, "a" + x + "2J" + x},
      {"a cut sequence and an overlong one", "a\xe2\x82 \xc0\xaf", LineFeeds::Replace,
       "a" + x + x + " " + x + x},
      {"line feeds kept where lines are shown", "one\ntwo\r\nthree\t", LineFeeds::Keep,
       "one\ntwo" + x + "\nthree" + x},
      {"line feeds replaced in one-line fields", "one\ntwo", LineFeeds::Replace, "one" + x + "two"},
      {"empty", "", LineFeeds::Replace, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(safeForTerminal(c.in, c.lineFeeds), c.out);
  }
}

}  // namespace
}  // namespace tl
