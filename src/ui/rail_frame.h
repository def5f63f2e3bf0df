// A screen frame of rail lines, fitted to a terminal window: each row is a
// glyph of the rail at the left edge, two blanks and a styled text. Texts
// wider than the window wrap onto further rows of the rail; a frame taller
// than the window drops, in this order, blank rows, the account summary's
// later rows (the last one kept ends in "…"), notes, the question, the
// header and the title, so that the menu and the key hint always show.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/style.h"
#include "ui/window_size.h"

namespace tl::ui {

enum class RowRole { Header, Spacer, Status, Note, Question, Item, Hint, Title, Body };

struct RailRow {
  RowRole role;
  std::string_view glyph;
  std::string text;
  TextStyle style;
};

// Breaks `text` into lines of at most `width` columns, keeping the parts
// between separators (" · ") together where they fit on a line.
std::vector<std::string> wrapPhrases(std::string_view text, std::string_view separator,
                                     size_t width);

class RailFrame {
 public:
  // A size of 0 (not known) neither wraps nor drops anything.
  explicit RailFrame(WindowSize size) : size_(size) {}

  // Columns for a row's text (after the glyph and its two blanks), in a
  // frame at most 80 columns wide. The last column of the window stays
  // free: a glyph that a terminal draws two columns wide must not push the
  // row onto the next one.
  size_t textWidth() const;

  // One row, cut with "…" to the width.
  void add(RowRole role, std::string_view glyph, const TextStyle& style, std::string_view text);
  // A blank row of the rail.
  void spacer();
  // Rows from wrapped lines: `glyph` on the first row (or on the last, for
  // the rail's bottom), `rail` on the others.
  void addLines(RowRole role, std::string_view glyph, std::string_view rail, const TextStyle& style,
                const std::vector<std::string>& lines, bool glyphOnLast = false);

  // Drops what matters less until the rows fit the window's height.
  void fitHeight();
  const std::vector<RailRow>& rows() const { return rows_; }
  // Each row: the glyph in `railStyle`, two blanks and the text in its
  // style, a line feed.
  std::string render(const TextStyle& railStyle, ColorMode color) const;

 private:
  bool tooTall() const;
  bool dropFirst(RowRole role);
  bool dropLast(RowRole role);
  void shortenStatus();

  WindowSize size_;
  std::vector<RailRow> rows_;
};

}  // namespace tl::ui
