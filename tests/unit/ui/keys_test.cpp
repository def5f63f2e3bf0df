/*
 * Feeds raw terminal bytes to decodeKeys and checks the key names. The call eats what it decodes
 * from the buffer and leaves an unfinished sequence there for the next read; its second argument
 * says the input has gone idle, which ends that wait.
 */
#include "ui/keys.h"

#include <gtest/gtest.h>

namespace tl::ui {
namespace {

std::vector<std::string> names(const std::vector<KeyMsg>& keys) {
  std::vector<std::string> out;
  for (const auto& k : keys) out.push_back(k.key);
  return out;
}

TEST(KeysTest, DecodesTheKeysTheScreensUse) {
  struct Case {
    std::string input;
    std::vector<std::string> want;
  };
  // A complete but unsupported sequence is one "unknown" key; its letters and digits must not leak
  // out as keys.
  const Case cases[] = {
      {"\x1b[A\x1b[B\x1b[C\x1b[D", {"up", "down", "right", "left"}},
      {"\x1bOA\x1bOB", {"up", "down"}},
      {"\r\n ", {"enter", "enter", "space"}},
      {"qjkx", {"q", "j", "k", "x"}},
      {"\x03", {"ctrl+c"}},
      {"\x01\x7f\t", {"ctrl+a", "backspace", "tab"}},
      {"ж", {"ж"}},
      {"\x1b[1;5A\x1b[3~q", {"unknown", "unknown", "q"}},
      {"\x1b\x1b[A", {"esc", "up"}},
      {"\x1bq", {"alt+q"}},
  };
  for (const auto& c : cases) {
    // A copy, since the call empties it.
    std::string input = c.input;
    EXPECT_EQ(names(decodeKeys(input, false)), c.want) << ::testing::PrintToString(c.input);
    EXPECT_EQ(input, "");
  }
}

TEST(KeysTest, EscapeSequenceSplitAcrossReadsIsJoined) {
  std::string input = "j\x1b";
  EXPECT_EQ(names(decodeKeys(input, false)), std::vector<std::string>{"j"});
  EXPECT_TRUE(pendingEscape(input));
  input += "[";
  EXPECT_TRUE(decodeKeys(input, false).empty());
  input += "Bk";
  EXPECT_EQ(names(decodeKeys(input, false)), (std::vector<std::string>{"down", "k"}));
  EXPECT_FALSE(pendingEscape(input));
}

TEST(KeysTest, LoneEscapeBecomesEscWhenInputGoesIdle) {
  std::string input = "\x1b";
  EXPECT_TRUE(decodeKeys(input, false).empty());
  EXPECT_EQ(names(decodeKeys(input, true)), std::vector<std::string>{"esc"});
  EXPECT_EQ(input, "");

  // Once idle, the bytes held back come out as separate keys.
  std::string half = "\x1b[";
  EXPECT_EQ(names(decodeKeys(half, true)), (std::vector<std::string>{"esc", "["}));
}

}  // namespace
}  // namespace tl::ui
