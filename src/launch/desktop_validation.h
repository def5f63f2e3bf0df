// The checks a desktop-session request passes before anything is prepared:
// only session lifecycle flags for Pi, and absolute paths to real files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tl::launch {

// Only the session lifecycle flags; value-taking ones need the value as a
// separate argument.
[[nodiscard]] Result<void> validateDesktopPiArgs(const std::vector<std::string>& args);

// `name` is the word used in messages ("Node executable", "Pi entrypoint").
// Links are followed; with `executable` one execute bit must be set.
[[nodiscard]] Result<void> validateDesktopRuntime(std::string_view name, const std::string& path,
                                                  bool executable);

}  // namespace tl::launch
