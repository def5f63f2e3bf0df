// Which npm installs the managed web-search package. On a machine the
// installer set up, the managed Node tree's own npm, run by that Node
// through no search path: the machine may have no npm at all, or one on a
// Node too old for the package's lock file. Elsewhere "npm" on the search
// path, as ever.
#pragma once

#include <string>

#include "base/error.h"
#include "piconfig/npm_command.h"

namespace tl::launch {

// A managed tree laid down before it carried npm also gets the search
// path's; a damaged one (links, a manifest without its tree) is an error.
[[nodiscard]] Result<piconfig::NpmCommand> webSearchNpm();
// The same once the managed Node is known: `managedNode` as
// runtime::ResolveNode found it, empty on a machine without the tree.
[[nodiscard]] Result<piconfig::NpmCommand> webSearchNpmFor(const std::string& managedNode);

}  // namespace tl::launch
