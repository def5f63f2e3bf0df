// Text styles for terminal output. Colour is used only when the stream is a
// terminal, NO_COLOR is unset and TERM is not "dumb", and only as many
// colours as the terminal says it can show.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace tl {

struct TextStyle {
  bool bold = false;
  std::optional<uint32_t> foreground;  // 0xRRGGBB
};

inline constexpr TextStyle brandStyle{.bold = true, .foreground = 0x7C3AED};
inline constexpr TextStyle labelStyle{.bold = false, .foreground = 0x6B7280};
inline constexpr TextStyle valueStyle{.bold = true, .foreground = std::nullopt};
inline constexpr TextStyle errorStyle{.bold = false, .foreground = 0xEF4444};

// Plain: no escape sequence at all. Basic16: the eight colours and their
// bright forms. Palette256: the xterm 256-colour palette. TrueColor: 24 bits.
enum class ColorMode { Plain, Basic16, Palette256, TrueColor };

// The terminal's colour variables, as the command layer read them.
struct TerminalColorVariables {
  std::string term;       // TERM
  std::string colorTerm;  // COLORTERM
  std::string noColor;    // NO_COLOR
};

// What the environment says about a stream: whether it is a terminal and
// the values of TERM, COLORTERM and NO_COLOR.
ColorMode colorModeFrom(bool terminal, std::string_view term, std::string_view colorterm,
                        std::string_view noColor);
// Whether and how styled output to this descriptor should carry colour codes.
ColorMode colorModeFor(int fd, const TerminalColorVariables& variables);
ColorMode colorModeFor(std::FILE* stream, const TerminalColorVariables& variables);

// The nearest colour of the 256-colour palette (an index from 16 on: the
// colour cube and the grey ramp) and of the 16 basic colours (0-15).
int nearestPalette256(uint32_t rgb);
int nearestBasic16(uint32_t rgb);

std::string render(const TextStyle& style, std::string_view text, ColorMode mode);

}  // namespace tl
