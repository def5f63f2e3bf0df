/*
 * Follows styled text through its three stages: choosing a colour mode from the terminal's
 * settings, mapping an RGB colour to the nearest palette entry, and writing the escape sequences.
 * The stages are tested apart, so a wrong colour can be traced to one of them.
 */
#include "base/style.h"

#include <gtest/gtest.h>

namespace tl {
namespace {

TEST(StyleTest, ColourDepthFollowsWhatTheTerminalSays) {
  struct Case {
    bool terminal;
    std::string_view term, colorterm, noColor;
    ColorMode want;
  };
  // Output that is no terminal, a non-empty noColor and a dumb terminal each win over truecolor.
  // An unknown colorterm such as "yes" leaves the choice to term.
  const Case cases[] = {
      {false, "xterm-256color", "truecolor", "", ColorMode::Plain},
      {true, "xterm-256color", "truecolor", "1", ColorMode::Plain},
      {true, "dumb", "truecolor", "", ColorMode::Plain},
      {true, "xterm-256color", "truecolor", "", ColorMode::TrueColor},
      {true, "xterm", "24bit", "", ColorMode::TrueColor},
      {true, "xterm-256color", "", "", ColorMode::Palette256},
      {true, "screen-256color", "yes", "", ColorMode::Palette256},
      {true, "xterm", "", "", ColorMode::Basic16},
      {true, "", "", "", ColorMode::Basic16},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(colorModeFrom(c.terminal, c.term, c.colorterm, c.noColor), c.want)
        << c.term << " / " << c.colorterm << " / " << c.noColor;
  }
}

TEST(StyleTest, NearestPaletteColours) {
  struct Case {
    uint32_t rgb;
    int palette256;
    int basic16;
  };
  // A cube colour is numbered 16 + 36r + 6g + b, so (2,1,5) gives 16 + 72 + 6 + 5 = 99.
  const Case cases[] = {
      {0x7C3AED, 99, 12},   // violet: cube (2,1,5) / bright blue
      {0x9CA3AF, 248, 8},   // light grey: grey ramp / bright black
      {0x6B7280, 243, 8},   // grey
      {0xF59E0B, 214, 3},   // amber: cube (5,3,0) / yellow
      {0xFFFFFF, 231, 15},  // white
      {0x000000, 16, 0},    // black
      {0xEF4444, 203, 9},   // red
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nearestPalette256(c.rgb), c.palette256) << std::hex << c.rgb;
    EXPECT_EQ(nearestBasic16(c.rgb), c.basic16) << std::hex << c.rgb;
  }
}

TEST(StyleTest, RenderWritesOnlyWhatTheModeAllows) {
  const TextStyle boldViolet{.bold = true, .foreground = 0x7C3AED};
  EXPECT_EQ(render(boldViolet, "tl", ColorMode::Plain), "tl");
  EXPECT_EQ(render(boldViolet, "tl", ColorMode::TrueColor),
            "\x1b[1m\x1b[38;2;124;058;237mtl\x1b[0m");
  EXPECT_EQ(render(boldViolet, "tl", ColorMode::Palette256), "\x1b[1m\x1b[38;5;99mtl\x1b[0m");
  // Bright colours 8 to 15 use codes 90 to 97, so palette entry 12 becomes 94.
  EXPECT_EQ(render(boldViolet, "tl", ColorMode::Basic16), "\x1b[1m\x1b[94mtl\x1b[0m");
  EXPECT_EQ(render(valueStyle, "v", ColorMode::Basic16), "\x1b[1mv\x1b[0m");
  // A style with nothing set adds no sequences, not even the reset.
  EXPECT_EQ(render(TextStyle{}, "x", ColorMode::Palette256), "x");
}

}  // namespace
}  // namespace tl
