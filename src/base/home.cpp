#include "base/home.h"

#include "base/env.h"

namespace tl {

Result<std::string> homeDir() {
  std::string home = getEnv("HOME");
  if (home.empty()) return fail("$HOME is not defined");
  return home;
}

}  // namespace tl
