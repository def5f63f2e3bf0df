#include "piconfig/npm_command.h"

namespace tl::piconfig {

NpmCommand searchPathNpm(std::string searchPath) {
  return {.program = "npm", .leadingArgs = {}, .searchPath = std::move(searchPath)};
}

}  // namespace tl::piconfig
