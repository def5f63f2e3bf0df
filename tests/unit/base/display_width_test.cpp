#include "base/display_width.h"

#include <gtest/gtest.h>

namespace tl {
namespace {

TEST(DisplayWidthTest, ColumnsOfTheTextsTheScreensShow) {
  struct Case {
    std::string_view text;
    size_t width;
  };
  const Case cases[] = {
      {"", 0},
      {"tarnline", 8},
      {"Запустить", 9},                 // Cyrillic: one column each
      {"┌│◇◆└●○", 7},                   // box drawing and geometric shapes
      {"1 234,50 ₽", 10},             // the rouble sign
      {"↑/↓ · enter · q — выход", 23},  // arrows, middle dot, dash
      {"中文", 4},                      // East Asian wide
      {"ok😀", 4},                       // emoji
      {"e\u0301", 1},                   // a combining accent takes no column
      {"🇷🇺", 2},                        // a flag: two regional indicators
      {"👩‍💻", 2},               // a ZWJ emoji sequence
      {"\xff", 1},                      // an invalid byte shows as one mark
      {"a\tb", 2},                      // control characters take none
  };
  for (const auto& c : cases) {
    EXPECT_EQ(displayWidth(c.text), c.width) << c.text;
  }
}

TEST(DisplayWidthTest, FittingNeverSplitsACharacter) {
  EXPECT_EQ(prefixFitting("Пополнить", 3), std::string_view("Поп").size());
  // The wide character does not fit into the last column.
  EXPECT_EQ(prefixFitting("a中b", 2), 1u);
  EXPECT_EQ(prefixFitting("e\u0301x", 1), std::string_view("e\u0301").size());
  EXPECT_EQ(truncateToWidth("Проверить установку", 10), "Проверить…");
  EXPECT_EQ(truncateToWidth("short", 10), "short");
  EXPECT_EQ(truncateToWidth("中中中", 4), "中…");
  EXPECT_EQ(truncateToWidth("abc", 0), "");
}

TEST(DisplayWidthTest, WrapsAtBlanksAndBreaksOnlyOverlongWords) {
  struct Case {
    std::string_view text;
    size_t columns;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"лимит использован на 42%, сброс через 20 дней",
       21,
       {"лимит использован на", "42%, сброс через 20", "дней"}},
      {"Оплатить здесь: https://my.tarnline.app/tl/pay",
       20,
       {"Оплатить здесь:", "https://my.tarnline.", "app/tl/pay"}},
      {"  two   blanks  ", 80, {"two blanks"}},
      {"中文字", 3, {"中", "文", "字"}},
      {"中", 1, {"中"}},  // too wide for any line: on a line of its own
      {"", 10, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wrapWords(c.text, c.columns), c.lines) << c.text;
    for (const auto& line : wrapWords(c.text, c.columns)) {
      if (c.columns > 1) {
        EXPECT_LE(displayWidth(line), c.columns) << line;
      }
    }
  }
}

}  // namespace
}  // namespace tl
