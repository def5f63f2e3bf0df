/*
 * Picks the npm command for the web-search install: the managed Node running its own npm script,
 * or else npm from the search path. Only a missing Node tree or a missing script leads to the
 * search path; other lookup errors go back to the caller.
 */
#include "launch/web_search_npm.h"

#include "base/files.h"
#include "runtime/install_layout.h"

namespace tl::launch {

namespace {

piconfig::NpmCommand loggingTo(const config::LauncherHome& home, piconfig::NpmCommand npm) {
  // Without `asGiven` there is no log path to set, and `failureLog` keeps its default.
  if (home.asGiven) npm.failureLog = home.asGiven->webSearchInstallLog();
  return npm;
}

piconfig::NpmCommand searchPathNpm(const config::Config& config) {
  return loggingTo(config.launcher, piconfig::searchPathNpm(config.system.searchPath));
}

}  // namespace

Result<piconfig::NpmCommand> webSearchNpm(const config::Config& config) {
  auto node = runtime::resolveNode(config.launcher);
  if (!node) {
    if (node.error().is(runtime::ErrBundledNodeUnprovisioned())) return searchPathNpm(config);
    return fail(wrap(node.error(), "find the managed npm"));
  }
  return webSearchNpmFor(config, *node);
}

Result<piconfig::NpmCommand> webSearchNpmFor(const config::Config& config,
                                             const std::string& managedNode) {
  if (managedNode.empty()) return searchPathNpm(config);
  auto script = runtime::resolveNpmScript(config.launcher);
  if (!script) {
    if (isNotFound(script.error())) return searchPathNpm(config);
    return fail(wrap(script.error(), "find the managed npm"));
  }
  // Node is the program and the script its first argument, so npm's own arguments must follow
  // `leadingArgs`.
  return loggingTo(config.launcher, {.program = managedNode, .leadingArgs = {*script}});
}

}  // namespace tl::launch
