#pragma once

#include <string_view>

namespace tl {

// The build's version, as "tl --version" reports it. Defined in the version
// library that the executable links (src/version), so one set of objects can
// make binaries of different versions.
extern const std::string_view Version;

}  // namespace tl
