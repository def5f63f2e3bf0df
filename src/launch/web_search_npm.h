// Which npm installs the managed web-search package. On a machine the
// installer set up, the managed Node tree's own npm, run by that Node
// through no search path: the machine may have no npm at all, or one on a
// Node too old for the package's lock file. Elsewhere "npm" on the search
// path, as ever.
#pragma once

#include <string>

#include "base/error.h"
#include "config/config.h"
#include "piconfig/npm_command.h"

namespace tl::launch {

// A managed tree laid down under `config.launcher` before it carried npm
// also gets the search path's (config.system.searchPath); a damaged one
// (links, a manifest without its tree) is an error. A failed run's whole
// output goes to the launcher home's log.
[[nodiscard]] Result<piconfig::NpmCommand> webSearchNpm(const config::Config& config);
// The same once the managed Node is known: `managedNode` as
// runtime::resolveNode found it, empty on a machine without the tree.
[[nodiscard]] Result<piconfig::NpmCommand> webSearchNpmFor(const config::Config& config,
                                                           const std::string& managedNode);

}  // namespace tl::launch
