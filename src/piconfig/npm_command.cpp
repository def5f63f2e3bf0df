/*
 * Supplies plain "npm" with nothing before npm's own arguments.
 */
#include "piconfig/npm_command.h"

namespace tl::piconfig {

NpmCommand searchPathNpm() {
  return {.program = "npm", .leadingArgs = {}};
}

}  // namespace tl::piconfig
