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
#include "embedded/assets.h"
#include "piconfig/npm_command.h"

namespace tl::piconfig {

enum class ManagedWebSearchState { Installed, Broken, Unavailable };

// <agent folder>/tarnline/pi-web-access-0.13.0-tarn.1, or empty without an
// agent folder.
std::string managedWebSearchPackagePath();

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

// Stages a full copy with its dependencies, then swaps it in with a backup
// of the previous folder that is restored when the swap fails. Installs of
// one folder take turns on a lock; one that finds the folder current once it
// holds the lock does nothing. `npm` installs the dependencies.
[[nodiscard]] Result<void> installManagedWebSearchPackage(const std::string& path,
                                                          const NpmCommand& npm);
[[nodiscard]] Result<void> installManagedWebSearchPackageFrom(const std::string& path,
                                                              std::span<const embedded::File> tree,
                                                              const NpmCommand& npm);
[[nodiscard]] Result<void> removeManagedWebSearchPackage(const std::string& path);

// Installs (or, with TL_PI_MANAGED_WEB_SEARCH off, removes) the package and
// its settings entry, installing with `npm` when needed. An error always
// means the state "broken".
[[nodiscard]] Result<ManagedWebSearchState> reconcileManagedWebSearch(bool eligible,
                                                                      const NpmCommand& npm);

// Installs the locked dependencies into a staged package folder; by default
// "npm ci" without scripts, run as `npm` says. Replaceable so other
// installers can stand in.
extern std::function<Result<void>(const NpmCommand& npm, const std::string& stagedDir)>
    installManagedWebSearchDependencies;
[[nodiscard]] Result<void> installDependenciesWithNpm(const NpmCommand& npm,
                                                      const std::string& stagedDir);

// Removes what a killed install left beside the package folder, when no
// install holds the lock; quietly, since nothing depends on it.
void clearInterruptedWebSearchInstall(const std::string& path);

// The lock file that installs of the package folder at `path` take turns on,
// in the launcher home.
[[nodiscard]] Result<std::string> managedWebSearchLockPath(const std::string& path);

}  // namespace tl::piconfig
