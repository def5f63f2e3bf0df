// Text styles for terminal output. Colour is used only when the stream is a
// terminal, NO_COLOR is unset and TERM is not "dumb".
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

enum class ColorMode { Plain, Color };

// Whether styled output to this descriptor should carry colour codes.
ColorMode colorModeFor(int fd);
ColorMode colorModeFor(std::FILE* stream);

std::string render(const TextStyle& style, std::string_view text, ColorMode mode);

}  // namespace tl
