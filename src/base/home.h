#pragma once

#include <string>

#include "base/error.h"

namespace tl {

// The current user's home folder as the environment reports it (HOME), used
// as given without resolving links. Unset or empty is an error.
[[nodiscard]] Result<std::string> homeDir();

}  // namespace tl
