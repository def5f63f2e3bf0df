#include "ui/frame_renderer.h"

#include <algorithm>

#include "base/display_width.h"

namespace tl::ui {

namespace {

constexpr char escapeByte = '\x1b';
constexpr std::string_view eraseLineRest = "\x1b[K";
constexpr std::string_view eraseLine = "\x1b[2K";
constexpr std::string_view cursorDown = "\x1b[B";

std::string cursorUp(size_t rows) {
  return "\x1b[" + std::to_string(rows) + "A";
}

// The length of the escape sequence at the start of `text`: CSI (ESC [ ...
// final byte), OSC (ESC ] ... BEL or ESC \), or ESC and one byte.
size_t escapeLength(std::string_view text) {
  if (text.size() < 2) return text.size();
  if (text[1] == '[') {
    size_t i = 2;
    while (i < text.size() && !(text[i] >= 0x40 && text[i] <= 0x7e)) ++i;
    return std::min(i + 1, text.size());
  }
  if (text[1] == ']') {
    for (size_t i = 2; i < text.size(); ++i) {
      if (text[i] == '\a') return i + 1;
      if (text[i] == escapeByte && i + 1 < text.size() && text[i + 1] == '\\') return i + 2;
    }
    return text.size();
  }
  return 2;
}

std::vector<std::string> splitLines(const std::string& frame) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < frame.size()) {
    size_t end = frame.find('\n', start);
    if (end == std::string::npos) end = frame.size();
    lines.push_back(frame.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

size_t rowsOfLine(std::string_view line, int columns) {
  if (columns <= 0) return 1;
  const auto cols = static_cast<size_t>(columns);
  return std::max<size_t>(1, (visibleWidth(line) + cols - 1) / cols);
}

}  // namespace

size_t visibleWidth(std::string_view line) {
  size_t width = 0;
  while (!line.empty()) {
    const size_t escape = line.find(escapeByte);
    width += displayWidth(line.substr(0, escape));
    if (escape == std::string_view::npos) break;
    line.remove_prefix(escape);
    line.remove_prefix(escapeLength(line));
  }
  return width;
}

size_t rowsTaken(const std::vector<std::string>& lines, int columns) {
  size_t rows = 0;
  for (const auto& line : lines) rows += rowsOfLine(line, columns);
  return rows;
}

void FrameRenderer::draw(const std::string& frame, WindowSize size) {
  std::vector<std::string> lines = splitLines(frame);
  if (size.rows > 0) {
    size_t total = rowsTaken(lines, size.columns);
    size_t drop = 0;
    while (total > static_cast<size_t>(size.rows) && lines.size() - drop > 1) {
      total -= rowsOfLine(lines[drop], size.columns);
      ++drop;
    }
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(drop));
  }
  if (drawn_ && !stale_ && lines == shown_ && size == shownSize_) return;

  // No erase-to-end-of-screen: some terminals (tmux among them) move the
  // whole screen into the scrollback when it is erased from the top-left
  // corner, which leaves a copy of the frame there. Rows are erased one by
  // one instead.
  // A window made lower than the frame keeps only the frame's last rows;
  // the terminal has pushed the others into the scrollback, out of reach.
  size_t oldRows = drawn_ ? rowsTaken(shown_, size.columns) : 0;
  if (size.rows > 0) oldRows = std::min(oldRows, static_cast<size_t>(size.rows));
  std::string out = "\r";
  if (oldRows > 1) out += cursorUp(oldRows - 1);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
    out += eraseLineRest;
  }
  const size_t newRows = rowsTaken(lines, size.columns);
  if (oldRows > newRows) {
    // The rest of the old frame, below the new one; the cursor comes back
    // to the end of the new frame (or the first row, when it is empty).
    size_t leftover = oldRows - newRows;
    if (lines.empty()) {
      out += eraseLine;
      --leftover;
    }
    for (size_t i = 0; i < leftover; ++i) out += std::string(cursorDown) + std::string(eraseLine);
    if (leftover > 0) out += cursorUp(leftover);
  }
  std::ignore = out_(out);
  shown_ = std::move(lines);
  shownSize_ = size;
  drawn_ = true;
  stale_ = false;
}

void FrameRenderer::forget() {
  shown_.clear();
  drawn_ = false;
  stale_ = false;
}

}  // namespace tl::ui
