#include "launch/web_search_npm.h"

#include "base/files.h"
#include "runtime/install_layout.h"

namespace tl::launch {

namespace {

piconfig::NpmCommand loggingTo(const config::LauncherHome& home, piconfig::NpmCommand npm) {
  if (home.asGiven) npm.failureLog = home.asGiven->webSearchInstallLog();
  return npm;
}

}  // namespace

Result<piconfig::NpmCommand> webSearchNpm(const config::LauncherHome& home) {
  auto node = runtime::ResolveNode(home);
  if (!node) {
    if (node.error().is(runtime::ErrBundledNodeUnprovisioned())) {
      return loggingTo(home, piconfig::searchPathNpm());
    }
    return fail(wrap(node.error(), "find the managed npm"));
  }
  return webSearchNpmFor(home, *node);
}

Result<piconfig::NpmCommand> webSearchNpmFor(const config::LauncherHome& home,
                                             const std::string& managedNode) {
  if (managedNode.empty()) return loggingTo(home, piconfig::searchPathNpm());
  auto script = runtime::resolveNpmScript(home);
  if (!script) {
    if (isNotFound(script.error())) return loggingTo(home, piconfig::searchPathNpm());
    return fail(wrap(script.error(), "find the managed npm"));
  }
  return loggingTo(home, {.program = managedNode, .leadingArgs = {*script}});
}

}  // namespace tl::launch
