/*
 * Reads HOME afresh on each call, folding unset into empty before the check.
 */
#include "base/home.h"

#include <cstdlib>

namespace tl {

Result<std::string> homeDir() {
  const char* set = std::getenv("HOME");
  std::string home = set ? set : "";
  if (home.empty()) return fail("$HOME is not defined");
  return home;
}

}  // namespace tl
