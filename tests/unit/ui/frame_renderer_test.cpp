#include "ui/frame_renderer.h"

#include <gtest/gtest.h>

namespace tl::ui {
namespace {

TEST(FrameRendererTest, MeasuresWhatTheTerminalShows) {
  EXPECT_EQ(visibleWidth("\x1b[1m\x1b[38;2;124;058;237m●  Запустить\x1b[0m"), 12u);
  EXPECT_EQ(visibleWidth("\x1b]8;;https://x\x1b\\link\x1b]8;;\a"), 4u);
  EXPECT_EQ(rowsTaken({"", std::string(20, 'x'), std::string(21, 'x')}, 20), 4u);
  EXPECT_EQ(rowsTaken({std::string(300, 'x')}, 0), 1u);  // width unknown
}

// Each redraw moves up over the rows the frame on screen takes now, wrapped
// lines and a window that changed width included, and erases from there.
TEST(FrameRendererTest, RedrawStartsAtTheFramesFirstRow) {
  std::string out;
  FrameRenderer renderer(appendingTo(out));
  const WindowSize size{.columns = 20, .rows = 10};
  const std::string wide(25, 'x');
  struct Step {
    std::string frame;
    WindowSize size;
    std::string written;
  };
  const Step steps[] = {
      {"a\nb\n", size, "\ra\x1b[K\nb\x1b[K"},
      {"a\nb\n", size, ""},  // nothing changed
      {wide + "\n\x1b[1mc\x1b[0m\n", size, "\r\x1b[1A" + wide + "\x1b[K\n\x1b[1mc\x1b[0m\x1b[K"},
      // The window narrowed: the 25 columns now take three rows, and the
      // old frame's rows below the new one are erased.
      {"d\n",
       {.columns = 10, .rows = 10},
       "\r\x1b[3Ad\x1b[K\x1b[B\x1b[2K\x1b[B\x1b[2K\x1b[B\x1b[2K\x1b[3A"},
      // Taller than the window: the first lines give way.
      {"1\n2\n3\n4\n", {.columns = 10, .rows = 2}, "\r3\x1b[K\n4\x1b[K"},
      {"1\n2\n3\n4\n", {.columns = 10, .rows = 3}, "\r\x1b[1A2\x1b[K\n3\x1b[K\n4\x1b[K"},
      // The window got lower than the frame on screen: only its last rows
      // are still there to go back over.
      {"5\n", {.columns = 10, .rows = 2}, "\r\x1b[1A5\x1b[K\x1b[B\x1b[2K\x1b[1A"},
      {"6\n7\n", {.columns = 10, .rows = 2}, "\r6\x1b[K\n7\x1b[K"},
      {"", {.columns = 10, .rows = 2}, "\r\x1b[1A\x1b[2K\x1b[B\x1b[2K\x1b[1A"},
  };
  // Never an erase to the end of the screen: terminals may move a screen
  // erased from its top-left corner into the scrollback.
  for (const auto& step : steps) {
    out.clear();
    renderer.draw(step.frame, step.size);
    EXPECT_EQ(out, step.written) << ::testing::PrintToString(step.frame);
    EXPECT_EQ(out.find("\x1b[J"), std::string::npos);
  }
}

TEST(FrameRendererTest, InvalidateAndForget) {
  std::string out;
  FrameRenderer renderer(appendingTo(out));
  const WindowSize size{.columns = 20, .rows = 10};
  renderer.draw("a\nb\n", size);
  out.clear();
  renderer.invalidate();
  renderer.draw("a\nb\n", size);
  EXPECT_EQ(out, "\r\x1b[1Aa\x1b[K\nb\x1b[K");
  out.clear();
  renderer.forget();
  renderer.draw("a\nb\n", size);
  EXPECT_EQ(out, "\ra\x1b[K\nb\x1b[K");
}

}  // namespace
}  // namespace tl::ui
