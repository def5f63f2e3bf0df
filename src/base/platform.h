// The build's operating system and architecture in the names release
// artifacts and peers use ("linux", "darwin", "windows"; "amd64", "arm64").
#pragma once

#include <string_view>

namespace tl::platform {

constexpr std::string_view goos() {
#if defined(__APPLE__)
  return "darwin";
#elif defined(_WIN32)
  return "windows";
#else
  return "linux";
#endif
}

constexpr std::string_view goarch() {
#if defined(__aarch64__) || defined(_M_ARM64)
  return "arm64";
#else
  return "amd64";
#endif
}

}  // namespace tl::platform
