// The managed web-search package: a modified copy of the Pi package
// "pi-web-access" compiled into the launcher, installed with its locked
// dependencies into a folder of the launcher's own under Pi's agent folder
// and listed in Pi's settings. A folder at that place that is not the
// launcher's is never changed.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/text_sink.h"
#include "config/launcher_layout.h"
#include "embedded/assets.h"
#include "piconfig/agent_dir.h"
#include "piconfig/npm_command.h"

namespace tl::piconfig {

enum class ManagedWebSearchState { Installed, Broken, Unavailable };

// <agentDir>/tarnline/pi-web-access-0.13.0-tarn.1, or empty without an
// agent folder.
std::string managedWebSearchPackagePath(const std::string& agentDir);

struct WebSearchInspection {
  bool current = false;  // owned, this launcher's files, dependencies installed
  bool foreign = false;  // something that is not the launcher's package
};
// Current means the folder holds the embedded tree's files byte for byte
// (or those of `tree`), so an install of other files under the same version
// is replaced too.
[[nodiscard]] Result<WebSearchInspection> inspectManagedWebSearchPackage(const std::string& path);
[[nodiscard]] Result<WebSearchInspection> inspectManagedWebSearchPackage(
    const std::string& path, std::span<const embedded::File> tree);

// "npm ci" without scripts into a staged package folder, run as `npm` says.
[[nodiscard]] Result<void> installDependenciesWithNpm(const NpmCommand& npm,
                                                      const std::string& stagedDir);

// How an install gets the package's locked dependencies, and whom it tells.
struct WebSearchInstaller {
  NpmCommand npm{};
  // Installs the dependencies into a staged package folder; other installers
  // can stand in.
  std::function<Result<void>(const NpmCommand& npm, const std::string& stagedDir)>
      installDependencies = installDependenciesWithNpm;
  // Hears one line before each install, since npm takes a while (far longer
  // when it cannot reach its registry). May be empty: nothing is said.
  TextSink progress{};
};

// The line each install says first.
inline constexpr std::string_view webSearchInstallLine =
    "tl: installing the web-search package for Pi (npm ci) ...\n";

// Stages a full copy with its dependencies, then swaps it in with a backup
// of the previous folder that is restored when the swap fails. Installs of
// one folder take turns on a lock in the launcher home under `launcher`; one
// that finds the folder current once it holds the lock does nothing.
[[nodiscard]] Result<void> installManagedWebSearchPackage(const config::LauncherHome& launcher,
                                                          const std::string& path,
                                                          const WebSearchInstaller& installer);
[[nodiscard]] Result<void> installManagedWebSearchPackageFrom(const config::LauncherHome& launcher,
                                                              const std::string& path,
                                                              std::span<const embedded::File> tree,
                                                              const WebSearchInstaller& installer);
[[nodiscard]] Result<void> removeManagedWebSearchPackage(const std::string& path);

// Installs (or, when `enabled` is false, removes) the package and its
// settings entry in the agent folder, installing with `installer` when
// needed. An error always means the state "broken".
[[nodiscard]] Result<ManagedWebSearchState> reconcileManagedWebSearch(
    const PiFolders& folders, bool enabled, bool eligible, const WebSearchInstaller& installer);

// Removes what a killed install left beside the package folder, when no
// install holds the lock; quietly, since nothing depends on it.
void clearInterruptedWebSearchInstall(const config::LauncherHome& launcher,
                                      const std::string& path);

// The lock file that installs of the package folder at `path` take turns on,
// in the launcher home (beside the package without a home folder).
[[nodiscard]] Result<std::string> managedWebSearchLockPath(const config::LauncherHome& launcher,
                                                           const std::string& path);

}  // namespace tl::piconfig
