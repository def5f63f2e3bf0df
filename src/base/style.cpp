#include "base/style.h"

#include <unistd.h>

#include <fmt/color.h>
#include <fmt/format.h>

#include "base/env.h"

namespace tl {

ColorMode colorModeFor(int fd) {
  if (::isatty(fd) != 1) return ColorMode::Plain;
  if (!getEnv("NO_COLOR").empty()) return ColorMode::Plain;
  if (getEnv("TERM") == "dumb") return ColorMode::Plain;
  return ColorMode::Color;
}

ColorMode colorModeFor(std::FILE* stream) { return colorModeFor(::fileno(stream)); }

std::string render(const TextStyle& style, std::string_view text, ColorMode mode) {
  if (mode == ColorMode::Plain) return std::string(text);
  fmt::text_style ts;
  if (style.bold) ts |= fmt::emphasis::bold;
  if (style.foreground) ts |= fmt::fg(fmt::rgb(*style.foreground));
  return fmt::format(ts, "{}", text);
}

}  // namespace tl
