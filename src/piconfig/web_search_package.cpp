#include "piconfig/web_search_package.h"

#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/file_lock.h"
#include "base/files.h"
#include "base/folder_swap.h"
#include "base/json.h"
#include "base/process.h"
#include "base/sha256.h"
#include "base/termination_signals.h"
#include "base/text.h"
#include "config/config.h"
#include "piconfig/agent_dir.h"
#include "piconfig/npm_output.h"
#include "piconfig/package_setting.h"
#include "piconfig/users_pi_folder.h"

namespace tl::piconfig {

namespace {

constexpr std::string_view kForkName = "@tarnline/pi-web-access";
constexpr std::string_view kForkPatch = "TL-10 managed tarn-codex seam v1";
constexpr std::string_view kForkVersion = "0.13.0-tarn.6";
constexpr std::string_view kFolderName = "pi-web-access-0.13.0-tarn.1";
// The package's package.json is a few kilobytes; a larger one is not read.
constexpr size_t kManifestLimit = 1024 * 1024;

Error notOwned(const std::string& path) {
  return Error(fmt::format("managed web-search path {} is not owned by tarnline", path));
}

// A missing key or a value of another type is simply no match; the type is tested before get_ref,
// which must not meet a non-string.
bool stringIs(const Json& object, const char* key, std::string_view want) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == want;
}

// Whether every file of `tree` lies under `root` with the same bytes. The
// version alone does not tell: a launcher may carry other files under the
// same version (its modules compiled, say), and an install must follow.
bool holdsTree(const std::string& root, std::span<const embedded::File> tree) {
  for (const auto& file : tree) {
    // A larger file cannot be the same: it is not even read.
    auto bytes = readFile(joinPath(root, file.path), file.bytes.size());
    if (!bytes || *bytes != file.bytes) return false;
  }
  return true;
}

// Stops at the first failure and leaves what it has written; the caller passes a stage, so a
// partial copy never lies at the final path.
Result<void> copyTree(const std::string& root, std::span<const embedded::File> tree) {
  for (const auto& file : tree) {
    const std::string target = joinPath(root, file.path);
    TL_TRY(makeDirs(dirName(target), 0700));
    TL_TRY(writeFile(target, file.bytes, 0600));
  }
  return {};
}

}  // namespace

std::string managedWebSearchPackagePath(const std::string& agentDir) {
  // The empty result is what reconcileManagedWebSearch turns into its "no directory" error before
  // it touches anything.
  if (agentDir.empty()) return {};
  return joinPath(joinPath(agentDir, "tarnline"), kFolderName);
}

Result<WebSearchInspection> inspectManagedWebSearchPackage(const std::string& path) {
  return inspectManagedWebSearchPackage(path, embedded::webAccessTree());
}

Result<WebSearchInspection> inspectManagedWebSearchPackage(const std::string& path,
                                                           std::span<const embedded::File> tree) {
  auto manifest = readFile(joinPath(path, "package.json"), kManifestLimit);
  if (!manifest) {
    if (!isNotFound(manifest.error())) {
      return fail(wrap(manifest.error(), "read managed web-search package"));
    }
    if (!pathExists(path)) return WebSearchInspection{.current = false, .foreign = false};
    // Another launcher may have published the package between the two looks
    // (a publish is one rename of a complete folder): read once more before
    // calling the folder foreign.
    manifest = readFile(joinPath(path, "package.json"), kManifestLimit);
    if (!manifest) {
      if (!isNotFound(manifest.error())) {
        return fail(wrap(manifest.error(), "read managed web-search package"));
      }
      return WebSearchInspection{.current = false, .foreign = true};
    }
  }
  auto parsed = parseSingleJsonValue(*manifest);
  if (!parsed || !parsed->is_object())
    return WebSearchInspection{.current = false, .foreign = true};
  const Json& package = *parsed;
  const auto fork = package.find("tarnlineFork");
  const bool owned = stringIs(package, "name", kForkName) && fork != package.end() &&
                     fork->is_object() && stringIs(*fork, "patch", kForkPatch);
  if (!owned) return WebSearchInspection{.current = false, .foreign = true};
  const bool installed =
      pathExists(joinPath(path, "node_modules/@mozilla/readability/package.json"));
  return WebSearchInspection{
      .current = stringIs(package, "version", kForkVersion) && installed && holdsTree(path, tree),
      .foreign = false};
}

Result<void> installManagedWebSearchPackage(const config::LauncherHome& launcher,
                                            const std::string& path,
                                            const WebSearchInstaller& installer) {
  return installManagedWebSearchPackageFrom(launcher, path, embedded::webAccessTree(), installer);
}

Result<std::string> managedWebSearchLockPath(const config::LauncherHome& launcher,
                                             const std::string& path) {
  auto absolute = absolutePath(path);
  const std::string cleaned = cleanPath(absolute ? *absolute : path);
  const std::string digits = TL_TRY(sha256Hex(cleaned)).substr(0, 16);
  // Without a home folder the lock lies beside the package instead.
  if (!launcher.asGiven) return joinPath(dirName(path), "pi-web-search-" + digits + ".lock");
  return launcher.asGiven->webSearchLock(digits);
}

namespace {

// These must stay equal to the patterns given to StagedFolder::create, less the "*"; otherwise
// leftovers would no longer be recognised.
constexpr std::string_view kStagePrefix = ".pi-web-access-stage-";
constexpr std::string_view kBackupPrefix = ".pi-web-access-backup-";

Result<void> recoverWebSearchSwap(const std::string& path) {
  // Tells the recovery which folders are ours. An outdated one passes too, while one whose
  // inspection fails does not.
  return recoverInterruptedSwap(path, kStagePrefix, kBackupPrefix, [](const std::string& folder) {
    auto found = inspectManagedWebSearchPackage(folder);
    return found && !found->foreign;
  });
}

}  // namespace

void clearInterruptedWebSearchInstall(const config::LauncherHome& launcher,
                                      const std::string& path) {
  auto names = listFolder(dirName(path));
  if (!names) return;
  bool leftovers = false;
  for (const auto& name : *names) {
    leftovers = leftovers || name.starts_with(kStagePrefix) || name.starts_with(kBackupPrefix);
  }
  if (!leftovers) return;
  // Only when no install is under way: one that is owns what lies there.
  auto lockPath = managedWebSearchLockPath(launcher, path);
  if (!lockPath) return;
  auto lock = openLockFile(*lockPath, 0600);
  if (!lock) return;
  auto locked = tryLockFile(lock->get(), *lockPath);
  if (locked && *locked) std::ignore = recoverWebSearchSwap(path);
}

Result<void> installManagedWebSearchPackageFrom(const config::LauncherHome& launcher,
                                                const std::string& path,
                                                std::span<const embedded::File> tree,
                                                const WebSearchInstaller& installer) {
  const std::string parent = dirName(path);
  if (auto made = makeDirs(parent, 0700); !made) {
    return fail(wrap(made.error(), "create managed package parent"));
  }
  // Installs of one package folder take turns; the first to hold the lock
  // clears what a killed install left, and a later one may find the package
  // current already.
  auto lockPath = managedWebSearchLockPath(launcher, path);
  if (!lockPath) return fail(wrap(lockPath.error(), "lock managed web-search package"));
  auto lock = waitForLock(*lockPath);
  if (!lock) return fail(wrap(lock.error(), "lock managed web-search package"));
  if (auto recovered = recoverWebSearchSwap(path); !recovered) {
    return fail(wrap(recovered.error(), "clear an interrupted managed web-search install"));
  }
  const WebSearchInspection before = TL_TRY(inspectManagedWebSearchPackage(path, tree));
  if (before.foreign) return fail(notOwned(path));
  if (before.current) return {};

  auto stage = StagedFolder::create(path, ".pi-web-access-stage-*", ".pi-web-access-backup-*");
  if (!stage) return fail(wrap(stage.error(), "stage managed web-search package"));
  if (auto copied = copyTree(stage->path(), tree); !copied) {
    return fail(wrap(copied.error(), "copy managed web-search fork"));
  }
  if (installer.progress) std::ignore = installer.progress(webSearchInstallLine);
  TL_TRY(installer.installDependencies(installer.npm, stage->path()));
  // Ctrl+C reaches npm too; what it left is removed with the stage.
  if (terminationRequested()) return fail("install managed web-search package: interrupted");

  // A foreign folder that appeared meanwhile is never replaced.
  const WebSearchInspection existing = TL_TRY(inspectManagedWebSearchPackage(path));
  if (existing.foreign) return fail(notOwned(path));

  return stage->commit({.prepareRollback = "prepare managed web-search rollback",
                        .moveAside = "stage prior managed web-search package",
                        .putInPlace = "publish managed web-search package"});
}

Result<void> removeManagedWebSearchPackage(const std::string& path) {
  // An outdated or incomplete package of ours is removed too, since only a foreign one is refused.
  const WebSearchInspection existing = TL_TRY(inspectManagedWebSearchPackage(path));
  if (existing.foreign) return fail(notOwned(path));
  if (auto removed = removeAll(path); !removed) {
    return fail(wrap(removed.error(), "remove managed web-search package"));
  }
  return {};
}

Result<ManagedWebSearchState> reconcileManagedWebSearch(const PiFolders& folders, bool enabled,
                                                        bool eligible,
                                                        const WebSearchInstaller& installer) {
  const std::string path = managedWebSearchPackagePath(folders.agentDir);
  if (path.empty()) return fail(std::string(kNoPiConfigurationDirectory));
  // Pi loads the package from where the settings list it: in a folder
  // someone else could change, it could be theirs by the time Pi starts, so
  // nothing of it is touched there and the settings stop listing it.
  if (auto trusted = requireUsersPiFolder(dirName(path), "Pi web-search folder"); !trusted) {
    std::ignore = reconcileManagedPackageSetting(folders, path, false);
    return fail(trusted.error());
  }

  if (!enabled) {
    TL_TRY(removeManagedWebSearchPackage(path));
    TL_TRY(reconcileManagedPackageSetting(folders, path, false));
    return ManagedWebSearchState::Unavailable;
  }
  if (!eligible) return ManagedWebSearchState::Unavailable;

  const WebSearchInspection existing = TL_TRY(inspectManagedWebSearchPackage(path));
  if (existing.foreign) return fail(notOwned(path));
  if (!existing.current) {
    TL_TRY(installManagedWebSearchPackage(folders.launcher, path, installer));
  } else {
    clearInterruptedWebSearchInstall(folders.launcher, path);
  }
  TL_TRY(reconcileManagedPackageSetting(folders, path, true));
  return ManagedWebSearchState::Installed;
}

Result<void> installDependenciesWithNpm(const NpmCommand& npm, const std::string& stagedDir) {
  std::vector<std::string> args = npm.leadingArgs;
  args.insert(args.end(), {"ci", "--omit=dev", "--ignore-scripts", "--no-audit", "--no-fund"});
  // npm turns on Node's compile cache in the shared temporary folder, where
  // another user may have made the folder first and could put code there that
  // npm then loads: npm runs without it.
  std::vector<std::string> env = currentEnvironment();
  std::erase_if(env, [](const std::string& entry) {
    return entry.starts_with("NODE_COMPILE_CACHE=") ||
           entry.starts_with("NODE_DISABLE_COMPILE_CACHE=");
  });
  env.emplace_back("NODE_DISABLE_COMPILE_CACHE=1");
  auto ran = runCapturingOutput({
      .program = npm.program,
      .args = std::move(args),
      .env = std::move(env),
      .cwd = stagedDir,
      .searchPath = npm.searchPath,
  });
  std::optional<Error> failure;
  std::string output;
  if (!ran) {
    failure = ran.error();
  } else {
    output = std::string(trimSpace(ran->output));
    if (ran->exit.signal != 0) {
      failure = Error(fmt::format("signal: {}", ran->exit.signal));
    } else if (ran->exit.code != 0) {
      failure = Error(fmt::format("exit status {}", ran->exit.code));
    }
  }
  if (!failure) return {};
  return fail(
      Error::wrapped(fmt::format("install pinned web-search dependencies: {}: {}",
                                 failure->message(), npmFailureDetail(output, npm.failureLog)),
                     *failure));
}

}  // namespace tl::piconfig
