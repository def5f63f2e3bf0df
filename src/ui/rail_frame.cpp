/*
 * Collects the rows of a rail screen, drops rows until they fit the window and turns the rest into
 * text. Callers wrap long text with wrapPhrases, to the width textWidth gives, and pass the lines
 * to addLines, which does not cut them; add cuts its single row itself. Once the rows are in,
 * fitHeight removes some by role, and render then writes what is left in order. The roles serve
 * only this choice and do not affect how a row looks.
 */
#include "ui/rail_frame.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/display_width.h"

namespace tl::ui {

namespace {

// The glyph and the two blanks after it.
constexpr size_t railPrefixWidth = 3;
constexpr std::string_view cutMark = " …";
// Wider windows get no wider frame: a frame that stays narrow is not
// rewrapped when the window is made narrower (down to this width), and
// terminals push the rows that a rewrap adds above the cursor into the
// scrollback, out of the redraw's reach.
constexpr int widestFrame = 80;

// Neighbouring separators give empty parts. The separator must not be empty, since the search
// advances by its length.
std::vector<std::string_view> splitOn(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t at = text.find(separator);
    if (at == std::string_view::npos) break;
    parts.push_back(text.substr(0, at));
    text.remove_prefix(at + separator.size());
  }
  parts.push_back(text);
  return parts;
}

}  // namespace

// Fills lines greedily. With " · " and width 9, "one · two · three" gives "one · two" (9 columns)
// and "three"; the separator at a break is dropped.
std::vector<std::string> wrapPhrases(std::string_view text, std::string_view separator,
                                     size_t width) {
  std::vector<std::string> lines;
  std::string current;
  for (std::string_view phrase : splitOn(text, separator)) {
    if (phrase.empty()) continue;
    std::string joined = current.empty() ? std::string(phrase)
                                         : current + std::string(separator) + std::string(phrase);
    if (displayWidth(joined) <= width) {
      current = std::move(joined);
      continue;
    }
    if (!current.empty()) lines.push_back(std::exchange(current, {}));
    std::vector<std::string> pieces = wrapWords(phrase, width);
    if (pieces.empty()) continue;
    // The last piece of a phrase too long for one line stays open, so the next phrase can still
    // join it.
    current = std::move(pieces.back());
    pieces.pop_back();
    for (auto& piece : pieces) lines.push_back(std::move(piece));
  }
  if (!current.empty()) lines.push_back(std::move(current));
  return lines;
}

size_t RailFrame::textWidth() const {
  // Halving the maximum leaves callers room to add to the width without overflow.
  if (size_.columns <= 0) return std::numeric_limits<size_t>::max() / 2;
  const auto usable = static_cast<size_t>(std::min(size_.columns, widestFrame)) - 1;
  // 120 columns give 80 - 1 - 3 = 76. At 4 columns or fewer the result is 1, so the unsigned
  // subtraction cannot wrap and the width is never 0.
  return usable > railPrefixWidth ? usable - railPrefixWidth : 1;
}

void RailFrame::add(RowRole role, std::string_view glyph, const TextStyle& style,
                    std::string_view text) {
  // The row keeps only a view of the glyph, so its characters must outlive the frame; the text is
  // copied.
  rows_.push_back({role, glyph, truncateToWidth(text, textWidth()), style});
}

void RailFrame::spacer() {
  rows_.push_back({RowRole::Spacer, "│", "", {}});
}

void RailFrame::addLines(RowRole role, std::string_view glyph, std::string_view rail,
                         const TextStyle& style, const std::vector<std::string>& lines,
                         bool glyphOnLast) {
  for (size_t i = 0; i < lines.size(); ++i) {
    const bool marked = glyphOnLast ? i + 1 == lines.size() : i == 0;
    rows_.push_back({role, marked ? glyph : rail, lines[i], style});
  }
}

bool RailFrame::tooTall() const {
  return size_.rows > 0 && rows_.size() > static_cast<size_t>(size_.rows);
}

bool RailFrame::dropFirst(RowRole role) {
  auto it = std::find_if(rows_.begin(), rows_.end(), [&](const auto& r) { return r.role == role; });
  if (it == rows_.end()) return false;
  rows_.erase(it);
  return true;
}

bool RailFrame::dropLast(RowRole role) {
  auto it =
      std::find_if(rows_.rbegin(), rows_.rend(), [&](const auto& r) { return r.role == role; });
  if (it == rows_.rend()) return false;
  // A reverse iterator's base() is one element further on, hence the step before converting: this
  // erases the row that was found.
  rows_.erase(std::next(it).base());
  return true;
}

// Drops the summary's last row and marks the row now last as cut short.
void RailFrame::shortenStatus() {
  dropLast(RowRole::Status);
  auto it = std::find_if(rows_.rbegin(), rows_.rend(),
                         [](const auto& r) { return r.role == RowRole::Status; });
  if (it == rows_.rend()) return;
  const size_t width = textWidth();
  // The mark is appended if it fits; otherwise the text with the mark is cut to the width.
  if (displayWidth(it->text) + displayWidth(cutMark) <= width) {
    it->text += cutMark;
  } else {
    it->text = truncateToWidth(it->text + std::string(cutMark), width);
  }
}

// Each step runs only while the frame is too tall. Ten rows with one spacer and three status rows,
// in a window of 8, lose the spacer and one status row. Item, Hint and Body rows are never
// dropped, so a very low window can still be exceeded.
void RailFrame::fitHeight() {
  while (tooTall() && dropFirst(RowRole::Spacer)) {
  }
  while (tooTall() && std::count_if(rows_.begin(), rows_.end(),
                                    [](const auto& r) { return r.role == RowRole::Status; }) > 1) {
    shortenStatus();
  }
  while (tooTall() && dropLast(RowRole::Note)) {
  }
  // At most one row of each of these roles goes.
  for (RowRole role : {RowRole::Question, RowRole::Header, RowRole::Title}) {
    if (tooTall()) dropFirst(role);
  }
  // The last status row, spared above, goes only now.
  while (tooTall() && dropLast(RowRole::Status)) {
  }
}

std::string RailFrame::render(const TextStyle& railStyle, ColorMode color) const {
  std::string out;
  for (const auto& row : rows_) {
    out += tl::render(railStyle, row.glyph, color);
    // Without text the blanks are left out too, so a spacer has no trailing blanks.
    if (!row.text.empty()) out += "  " + tl::render(row.style, row.text, color);
    out += '\n';
  }
  return out;
}

}  // namespace tl::ui
