#include "base/home.h"

#include <cstdlib>

namespace tl {

std::string getEnv(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

Result<std::string> homeDir() {
  std::string home = getEnv("HOME");
  if (home.empty()) return fail("$HOME is not defined");
  return home;
}

}  // namespace tl
