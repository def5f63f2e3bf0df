// How wide UTF-8 text is on a terminal, in columns, and how to fit it into a
// given number of columns. Widths come from the Unicode tables of utf8proc:
// most characters take one column, East Asian wide characters and emoji two,
// combining marks and other zero-width characters none. Text is measured by
// user-perceived characters (grapheme clusters), so an accented letter or an
// emoji sequence is never split.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tl {

// Columns the text takes; an invalid byte counts as one column (terminals
// show a replacement mark). Control characters take none.
size_t displayWidth(std::string_view text);

// Length in bytes of the longest leading part of `text` that fits into
// `columns`, ending between two user-perceived characters.
size_t prefixFitting(std::string_view text, size_t columns);

// The text cut to `columns`, ending in "…" when something had to go.
std::string truncateToWidth(std::string_view text, size_t columns);

// Breaks text into lines of at most `columns` columns at blanks; a word
// wider than a whole line is broken inside. Blanks at a break are dropped.
// Empty text gives no lines.
std::vector<std::string> wrapWords(std::string_view text, size_t columns);

}  // namespace tl
