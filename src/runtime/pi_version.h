// The one version of Pi this build runs and installs.
#pragma once

#include <string_view>

namespace tl::runtime {

inline constexpr std::string_view PinnedPiVersion = "0.87.1";
// The oldest Node the pinned Pi runs on (its package's engines field).
inline constexpr std::string_view PinnedPiMinimumNode = "22.19.0";

}  // namespace tl::runtime
