/*
 * Reads environment variables through getenv, copying name and value into owned strings.
 */
#include "base/env.h"

#include <cstdlib>

namespace tl {

std::string getEnv(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value ? std::string(value) : std::string();
}

}  // namespace tl
