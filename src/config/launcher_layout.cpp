/*
 * Builds the launcher's paths by joining fixed names, and finds its folder both as HOME gives it
 * and with links followed. The paths of the runtime trees chain from runtimeDir and the others
 * start at launcherHome, so a layout given another launcher home moves them all together. Only
 * resolveLauncherHome asks the file system, and it keeps a failed lookup as a value beside the
 * layout that did succeed.
 */
#include "config/launcher_layout.h"

#include "base/files.h"

namespace tl::config {

// Fixed text, not derived from a layout: it has to change together with the folder name in the
// constructor and the file name in tokenFile.
std::string_view shownTokenFile() {
  return "~/.tarnline/token";
}

// home_ is declared before launcherHome_ and so is set first; the join must read the member, as
// the parameter has been moved from by then.
LauncherLayout::LauncherLayout(std::string home)
    : home_(std::move(home)), launcherHome_(joinPath(home_, ".tarnline")) {}

std::string LauncherLayout::runtimeDir() const {
  return joinPath(launcherHome(), "runtime");
}

std::string LauncherLayout::runtimeManifest() const {
  return joinPath(runtimeDir(), "manifest.json");
}

std::string LauncherLayout::nodeTree() const {
  return joinPath(runtimeDir(), "node");
}

// Only the exact word "windows" selects node.exe; any other value, the empty one included, gives
// bin/node.
std::string LauncherLayout::nodeProgram(std::string_view goos) const {
  return joinPath(nodeTree(), goos == "windows" ? "node.exe" : "bin/node");
}

std::string LauncherLayout::npmScript() const {
  return joinPath(nodeTree(), "lib/node_modules/npm/bin/npm-cli.js");
}

std::string LauncherLayout::piTree() const {
  return joinPath(runtimeDir(), "pi");
}

std::string LauncherLayout::piPackage() const {
  return joinPath(piTree(), kPiPackageInTree);
}

std::string LauncherLayout::piModuleScript() const {
  return joinPath(piPackage(), "dist/cli.js");
}

std::string LauncherLayout::piEntryPoint(std::string_view goos) const {
  if (goos == "windows") return joinPath(piTree(), "node_modules/.bin/pi.cmd");
  return piModuleScript();
}

std::string LauncherLayout::piInstallLock() const {
  return joinPath(launcherHome(), "pi-runtime.lock");
}

std::string LauncherLayout::compileCache() const {
  return joinPath(launcherHome(), "cache/node-compile");
}

std::string LauncherLayout::transformCache() const {
  return joinPath(launcherHome(), "cache/jiti");
}

std::string LauncherLayout::piEntryFile() const {
  return joinPath(launcherHome(), "pi-entry.mjs");
}

std::string LauncherLayout::piEntrySettingsFile() const {
  return joinPath(launcherHome(), "pi-entry.json");
}

std::string LauncherLayout::privateProviderDir() const {
  return joinPath(launcherHome(), "pi-tarn-codex");
}

std::string LauncherLayout::tokenFile() const {
  return joinPath(launcherHome(), "token");
}

std::string LauncherLayout::relayCAFile() const {
  return joinPath(launcherHome(), "relay-ca.pem");
}

// Both parts go into the file name unchanged, so they must be fit for one: kind "me" and key
// "ab12" give "auth-cache-me-ab12.json".
std::string LauncherLayout::authCacheFile(std::string_view kind, std::string_view key) const {
  return joinPath(launcherHome(),
                  "auth-cache-" + std::string(kind) + "-" + std::string(key) + ".json");
}

std::string LauncherLayout::updateCheckMarker() const {
  return joinPath(launcherHome(), "last-update-check");
}

std::string LauncherLayout::nodeVerdicts() const {
  return joinPath(launcherHome(), "node-verdict");
}

// Different digits give different locks, so work on one settings file does not hold up another:
// "42" gives "pi-settings-42.lock".
std::string LauncherLayout::piSettingsLock(std::string_view digits) const {
  return joinPath(launcherHome(), "pi-settings-" + std::string(digits) + ".lock");
}

std::string LauncherLayout::webSearchLock(std::string_view digits) const {
  return joinPath(launcherHome(), "pi-web-search-" + std::string(digits) + ".lock");
}

std::string LauncherLayout::webSearchInstallLog() const {
  return joinPath(launcherHome(), "web-search-install.log");
}

// A local static is built on first use, so the default values of LauncherHome can call this at any
// time, even before main.
Error LauncherHome::homeNotDefined() {
  static const Error err("$HOME is not defined");
  return err;
}

LauncherHome resolveLauncherHome(std::string_view home) {
  // LauncherLayout would accept an empty home and give relative paths, so this returns the
  // default, with the error on both sides.
  if (home.empty()) return {};
  // asGiven is filled before any link is looked up, so it stays usable when resolving the home
  // fails.
  LauncherHome resolved{.asGiven = LauncherLayout(std::string(home))};
  auto canonical = resolveLinks(std::string(home));
  if (!canonical) {
    resolved.canonical = fail(canonical.error());
    return resolved;
  }
  // A launcher home not made yet (or a link to nothing) keeps its own name.
  auto launcherHome = resolveLinks(resolved.asGiven->launcherHome());
  // With the home leading to /data/a and .tarnline in it to /mnt/t, the layout has home /data/a
  // and launcher home /mnt/t; if the second lookup fails, the launcher home is /data/a/.tarnline.
  resolved.canonical = launcherHome ? LauncherLayout(*canonical, std::move(*launcherHome))
                                    : LauncherLayout(*canonical);
  return resolved;
}

}  // namespace tl::config
