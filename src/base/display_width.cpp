/*
 * Measures, cuts and wraps UTF-8 text by terminal columns instead of bytes. Everything rests on
 * clusterAt(), which groups the code points a reader sees as one character and gives their bytes
 * and columns. The other functions advance cluster by cluster, so a cut never falls inside one.
 */
#include "base/display_width.h"

#include <utf8proc.h>

#include <algorithm>

#include "base/text.h"

namespace tl {

namespace {

constexpr int emojiPresentationSelector = 0xFE0F;
constexpr std::string_view ellipsis = "…";

bool isRegionalIndicator(int codepoint) {
  return codepoint >= 0x1F1E6 && codepoint <= 0x1F1FF;
}

struct Cluster {
  size_t length;  // bytes
  size_t width;   // columns
};

// The user-perceived character that starts at `pos`.
Cluster clusterAt(std::string_view text, size_t pos) {
  const DecodedRune first = decodeRune(text, pos);
  // Bytes that do not decode count as one byte and one column, so the loops over clusters still
  // move forward.
  if (first.codepoint < 0) return {1, 1};
  int width = utf8proc_charwidth(first.codepoint);
  int regional = isRegionalIndicator(first.codepoint) ? 1 : 0;
  bool emojiPresentation = false;
  // Carries the break rules' memory from one pair of code points to the next, which is how a run
  // of flags is split two by two.
  int32_t state = 0;
  int32_t previous = first.codepoint;
  size_t end = pos + first.length;
  while (end < text.size()) {
    const DecodedRune next = decodeRune(text, end);
    if (next.codepoint < 0) break;
    if (utf8proc_grapheme_break_stateful(previous, next.codepoint, &state)) break;
    // The widest member counts, not the sum: "e" plus a combining accent is 1 and 0, so one column
    // in three bytes.
    width = std::max(width, utf8proc_charwidth(next.codepoint));
    regional += isRegionalIndicator(next.codepoint) ? 1 : 0;
    emojiPresentation = emojiPresentation || next.codepoint == emojiPresentationSelector;
    previous = next.codepoint;
    end += next.length;
  }
  // A flag (two regional indicators) and a character asked to look like an
  // emoji take two columns on the terminals that draw them.
  if (regional >= 2 || emojiPresentation) width = std::max(width, 2);
  return {end - pos, static_cast<size_t>(std::max(width, 0))};
}

}  // namespace

size_t displayWidth(std::string_view text) {
  size_t width = 0;
  for (size_t pos = 0; pos < text.size();) {
    const Cluster c = clusterAt(text, pos);
    width += c.width;
    pos += c.length;
  }
  return width;
}

// Returns a byte count. With 3 columns, two ideographs of 2 columns each give 3 bytes: the first
// fits, the second would reach 4.
size_t prefixFitting(std::string_view text, size_t columns) {
  size_t width = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    const Cluster c = clusterAt(text, pos);
    if (width + c.width > columns) break;
    width += c.width;
    pos += c.length;
  }
  return pos;
}

std::string truncateToWidth(std::string_view text, size_t columns) {
  if (displayWidth(text) <= columns) return std::string(text);
  if (columns == 0) return {};
  // At least one column is left here, which the one-column ellipsis takes, so the subtraction
  // cannot wrap. "abcdef" in 4 columns becomes "abc…".
  const size_t keep = prefixFitting(text, columns - displayWidth(ellipsis));
  return std::string(text.substr(0, keep)) + std::string(ellipsis);
}

// Only the space character separates words; tabs and newlines stay inside them. Text without words
// gives no lines.
std::vector<std::string> wrapWords(std::string_view text, size_t columns) {
  columns = std::max<size_t>(columns, 1);
  std::vector<std::string> lines;
  std::string current;
  size_t currentWidth = 0;
  auto flush = [&] {
    if (!current.empty()) lines.push_back(std::move(current));
    current.clear();
    currentWidth = 0;
  };
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t blank = text.find(' ', pos);
    std::string_view word = text.substr(pos, blank == std::string_view::npos ? blank : blank - pos);
    pos = blank == std::string_view::npos ? text.size() : blank + 1;
    // Leading, trailing and repeated spaces produce empty words, which are dropped.
    if (word.empty()) continue;
    size_t width = displayWidth(word);
    // The extra 1 is the joining space: "ab" and "cd" share a line of 5 columns but not one of 4.
    if (!current.empty() && currentWidth + 1 + width <= columns) {
      current += ' ';
      current += word;
      currentWidth += 1 + width;
      continue;
    }
    flush();
    // Splits an overlong word into full lines and keeps the tail open for the next word.
    // "abcdefgh" in 3 columns emits "abc" and "def", leaving "gh" as the current line.
    while (width > columns) {
      size_t cut = prefixFitting(word, columns);
      // A character wider than the whole line still has to go somewhere.
      if (cut == 0) cut = clusterAt(word, 0).length;
      lines.emplace_back(word.substr(0, cut));
      word.remove_prefix(cut);
      width = displayWidth(word);
    }
    current = std::string(word);
    currentWidth = width;
  }
  flush();
  return lines;
}

}  // namespace tl
