/*
 * Tries the managed Node first and then its npm script; the "not there" error of either lookup
 * leads to the search path's npm, while other failures are returned.
 */
#include "launch/web_search_npm.h"

#include "base/files.h"
#include "runtime/install_layout.h"

namespace tl::launch {

Result<piconfig::NpmCommand> webSearchNpm() {
  auto node = runtime::ResolveNode();
  if (!node) {
    if (node.error().is(runtime::ErrBundledNodeUnprovisioned())) return piconfig::searchPathNpm();
    return fail(wrap(node.error(), "find the managed npm"));
  }
  return webSearchNpmFor(*node);
}

Result<piconfig::NpmCommand> webSearchNpmFor(const std::string& managedNode) {
  if (managedNode.empty()) return piconfig::searchPathNpm();
  auto script = runtime::resolveNpmScript();
  if (!script) {
    if (isNotFound(script.error())) return piconfig::searchPathNpm();
    return fail(wrap(script.error(), "find the managed npm"));
  }
  // npm is run as a script here, so Node is the program and the script path precedes npm's own
  // arguments.
  return piconfig::NpmCommand{.program = managedNode, .leadingArgs = {*script}};
}

}  // namespace tl::launch
