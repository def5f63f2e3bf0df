// The one version of Pi this build runs and installs.
#pragma once

#include <string_view>

namespace tl::piruntime {

inline constexpr std::string_view PinnedPiVersion = "0.87.1";

}  // namespace tl::piruntime
