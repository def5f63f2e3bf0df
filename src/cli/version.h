#pragma once

#include <string_view>

namespace tl {

// The build's version, as "tl --version" reports it.
inline constexpr std::string_view Version = "v0.2.73";

}  // namespace tl
