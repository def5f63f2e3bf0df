// Draws successive frames of a screen in place in the normal screen buffer.
// A frame is lines of text, each ending in a line feed, that may carry
// colour codes. The renderer knows how many terminal rows the frame on
// screen takes (a line wider than the window wraps onto the next row), so a
// redraw starts at the frame's first row whatever the text, overwrites row
// after row and erases the rows the old frame had beyond the new one. After
// a draw the cursor rests at the end of the frame's last line, so a frame as
// tall as the window still fits.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text_sink.h"
#include "ui/window_size.h"

namespace tl::ui {

// Columns the line takes on a terminal: escape sequences take none.
size_t visibleWidth(std::string_view line);

// Rows that lines of these widths take in a window of `columns` columns,
// where a terminal rewraps lines to the width it has now.
size_t rowsTaken(const std::vector<std::string>& lines, int columns);

class FrameRenderer {
 public:
  explicit FrameRenderer(TextSink out) : out_(std::move(out)) {}

  // Replaces the frame on screen with `frame` for a window of `size`. A frame
  // taller than the window loses lines from the top (screens put what
  // matters most last). Nothing is written when neither frame nor size
  // changed, unless a full redraw was asked for.
  void draw(const std::string& frame, WindowSize size);
  // Erases the frame on screen; the cursor ends at the frame's first row.
  void clear(WindowSize size) { draw("", size); }
  // The next draw writes the frame again even when it did not change.
  void invalidate() { stale_ = true; }
  // Forgets the frame on screen (it was erased, or the screen was left):
  // the next draw starts where the cursor is.
  void forget();

 private:
  TextSink out_;
  std::vector<std::string> shown_;
  WindowSize shownSize_{};
  bool drawn_ = false;
  bool stale_ = false;
};

}  // namespace tl::ui
