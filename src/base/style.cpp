/*
 * Decides how much colour a stream may carry and wraps text in the matching escape sequences. The
 * colorModeFor() overloads reduce a stream to a terminal check and pass it with the variables to
 * colorModeFrom(), which picks the mode. render() then leaves 24-bit colour to fmt and builds the
 * codes for the smaller palettes itself, mapping a colour to its nearest entry by squared RGB
 * distance.
 */
#include "base/style.h"

#include <unistd.h>

#include <fmt/color.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>

namespace tl {

namespace {

struct Rgb {
  int r, g, b;
};

Rgb split(uint32_t rgb) {
  return {static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
          static_cast<int>(rgb & 0xFF)};
}

// Left squared because callers only compare distances, and the order is the same without the root.
int distance(Rgb a, Rgb b) {
  return (a.r - b.r) * (a.r - b.r) + (a.g - b.g) * (a.g - b.g) + (a.b - b.b) * (a.b - b.b);
}

// The levels of the 6x6x6 colour cube (indexes 16-231).
constexpr std::array<int, 6> cubeLevels = {0, 95, 135, 175, 215, 255};

int nearestCubeLevel(int value) {
  int best = 0;
  for (int i = 1; i < 6; ++i) {
    // The strict comparison lets the lower level win a tie: 115 lies 20 from both 95 and 135 and
    // gets index 1.
    if (std::abs(cubeLevels[i] - value) < std::abs(cubeLevels[best] - value)) best = i;
  }
  return best;
}

// xterm's default values of the 16 basic colours.
constexpr std::array<Rgb, 16> basicColors = {{
    {0, 0, 0},
    {205, 0, 0},
    {0, 205, 0},
    {205, 205, 0},
    {0, 0, 238},
    {205, 0, 205},
    {0, 205, 205},
    {229, 229, 229},
    {127, 127, 127},
    {255, 0, 0},
    {0, 255, 0},
    {255, 255, 0},
    {92, 92, 255},
    {255, 0, 255},
    {0, 255, 255},
    {255, 255, 255},
}};

std::string foregroundCode(uint32_t rgb, ColorMode mode) {
  if (mode == ColorMode::Palette256) return fmt::format("\x1b[38;5;{}m", nearestPalette256(rgb));
  const int basic = nearestBasic16(rgb);
  // Colours 0-7 use codes 30-37 and the bright ones 90-97, so 12 becomes 94.
  return fmt::format("\x1b[{}m", basic < 8 ? 30 + basic : 90 + basic - 8);
}

}  // namespace

ColorMode colorModeFrom(bool terminal, std::string_view term, std::string_view colorterm,
                        std::string_view noColor) {
  // Tested first, so a non-empty NO_COLOR or a dumb terminal wins over whatever COLORTERM
  // promises.
  if (!terminal || !noColor.empty() || term == "dumb") return ColorMode::Plain;
  if (colorterm == "truecolor" || colorterm == "24bit") return ColorMode::TrueColor;
  if (term.ends_with("-256color") || term.ends_with("+256color")) return ColorMode::Palette256;
  return ColorMode::Basic16;
}

ColorMode colorModeFor(int fd, const TerminalColorVariables& variables) {
  return colorModeFrom(::isatty(fd) == 1, variables.term, variables.colorTerm, variables.noColor);
}

ColorMode colorModeFor(std::FILE* stream, const TerminalColorVariables& variables) {
  return colorModeFor(::fileno(stream), variables);
}

int nearestPalette256(uint32_t rgb) {
  const Rgb want = split(rgb);
  const int r = nearestCubeLevel(want.r);
  const int g = nearestCubeLevel(want.g);
  const int b = nearestCubeLevel(want.b);
  // For 0x7C3AED (124, 58, 237) the levels are 2, 1 and 5, which gives 16 + 72 + 6 + 5 = 99.
  const int cube = 16 + 36 * r + 6 * g + b;
  const Rgb cubeRgb{cubeLevels[r], cubeLevels[g], cubeLevels[b]};
  // The grey ramp 232-255 runs from 8 to 238 in steps of 10.
  const int average = (want.r + want.g + want.b) / 3;
  // Adding 5 rounds to the nearest step: average 107 gives 104 / 10 = 10, level 108. The clamp
  // holds white, which would reach 25, at the last step, 23.
  const int step = std::clamp((average - 8 + 5) / 10, 0, 23);
  const int level = 8 + 10 * step;
  const Rgb greyRgb{level, level, level};
  // A tie goes to the cube.
  return distance(want, greyRgb) < distance(want, cubeRgb) ? 232 + step : cube;
}

int nearestBasic16(uint32_t rgb) {
  const Rgb want = split(rgb);
  int best = 0;
  for (int i = 1; i < 16; ++i) {
    if (distance(want, basicColors[i]) < distance(want, basicColors[best])) best = i;
  }
  return best;
}

std::string render(const TextStyle& style, std::string_view text, ColorMode mode) {
  // Unstyled text returns without even a reset code.
  if (mode == ColorMode::Plain || (!style.bold && !style.foreground)) return std::string(text);
  if (mode == ColorMode::TrueColor) {
    fmt::text_style ts;
    if (style.bold) ts |= fmt::emphasis::bold;
    if (style.foreground) ts |= fmt::fg(fmt::rgb(*style.foreground));
    return fmt::format(ts, "{}", text);
  }
  std::string out;
  if (style.bold) out += "\x1b[1m";
  if (style.foreground) out += foregroundCode(*style.foreground, mode);
  out += text;
  // The reset ends every attribute, so a style already active around this text ends here too.
  out += "\x1b[0m";
  return out;
}

}  // namespace tl
