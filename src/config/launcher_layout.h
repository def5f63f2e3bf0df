// The launcher's own folder in the user's home and every path tl keeps there: the managed runtime
// trees, the caches, the locks, the remembered answers and the session token. The command layer
// resolves it once from HOME, with the rest of the configuration, and hands it down; nothing below
// works the home folder out again.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tl::config {

// Pi's package folder inside a Pi tree, the installed one or one being staged.
inline constexpr std::string_view kPiPackageInTree = "node_modules/@earendil-works/pi-coding-agent";

// Paths under one home folder: pure joins, no file access. A relative home
// (even the empty one) gives relative paths.
class LauncherLayout {
 public:
  LauncherLayout() = default;
  // The launcher home in `home`, under its own name there.
  explicit LauncherLayout(std::string home);
  // The launcher home found elsewhere: where a link in its place leads.
  LauncherLayout(std::string home, std::string launcherHome)
      : home_(std::move(home)), launcherHome_(std::move(launcherHome)) {}

  // The user's home folder the layout was made for.
  const std::string& home() const { return home_; }
  // The launcher home, the launcher's own folder in the home folder. It is
  // not made here; whoever writes under it makes it (0700).
  const std::string& launcherHome() const { return launcherHome_; }

  // The runtime folder, parent of the managed Node tree and the Pi tree.
  std::string runtimeDir() const;
  // The installer's marker beside the two trees; only its presence counts.
  std::string runtimeManifest() const;
  // The managed Node tree and, in it, the Node program ("windows" selects
  // its Windows form) and the script of its npm.
  std::string nodeTree() const;
  std::string nodeProgram(std::string_view goos) const;
  std::string npmScript() const;
  // The Pi tree, Pi's package folder in it, its module script (one form
  // everywhere) and its entry point ("windows" selects pi.cmd).
  std::string piTree() const;
  std::string piPackage() const;
  std::string piModuleScript() const;
  std::string piEntryPoint(std::string_view goos) const;
  // The lock that installs of the Pi tree take turns on.
  std::string piInstallLock() const;

  // The private folders of Node's compile cache for Pi's code and of the
  // transforms Pi's extension loader (jiti) keeps.
  std::string compileCache() const;
  std::string transformCache() const;
  // The launcher's entry file for Pi, and the settings it reads from beside
  // itself (the module names that file).
  std::string piEntryFile() const;
  std::string piEntrySettingsFile() const;
  // The folder of the launcher's private copy of the provider extension.
  std::string privateProviderDir() const;

  // The session token and the relay's CA certificate, removed with it.
  std::string tokenFile() const;
  std::string relayCAFile() const;
  // A cached account answer of `kind` under `key`.
  std::string authCacheFile(std::string_view kind, std::string_view key) const;

  // The update-check marker: only its modification time counts.
  std::string updateCheckMarker() const;
  // The remembered versions of Node programs.
  std::string nodeVerdicts() const;
  // The lock around changes to one Pi settings file, and the one around
  // installs of one web-search package folder, by their path digits.
  std::string piSettingsLock(std::string_view digits) const;
  std::string webSearchLock(std::string_view digits) const;
  // npm's whole output of the last failed web-search install.
  std::string webSearchInstallLog() const;

 private:
  std::string home_;
  std::string launcherHome_;
};

// The token file as help and status texts show it, under "~".
std::string_view shownTokenFile();

// What the command layer found for HOME, once: the layout under the home
// folder as given (the token and the launcher's own files) and with every
// link resolved, the launcher home's own included (the managed runtime
// trees, which are checked to be reached through no link below it: a link
// the user put in place of the launcher home is followed, as everything
// else follows it). Each holds the error of its lookup instead when it
// failed; the default has no home at all.
struct LauncherHome {
  Result<LauncherLayout> asGiven = fail(homeNotDefined());
  // Without a home folder: the same error as asGiven.
  Result<LauncherLayout> canonical = fail(homeNotDefined());

  // "$HOME is not defined".
  static Error homeNotDefined();
};

// The launcher's folders for `home` (HOME as read; empty: not defined).
[[nodiscard]] LauncherHome resolveLauncherHome(std::string_view home);

}  // namespace tl::config
