// The process environment, read at each use.
#pragma once

#include <string>
#include <string_view>

namespace tl {

// The variable's value, or the empty text when it is unset.
std::string getEnv(std::string_view name);

}  // namespace tl
