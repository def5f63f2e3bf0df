#include "runtime/runtime_install.h"

#include <sys/stat.h>

#include <optional>

#include <fmt/format.h>

#include "base/file_lock.h"
#include "base/files.h"
#include "base/folder_swap.h"
#include "base/json.h"
#include "base/platform.h"
#include "base/text.h"
#include "config/defaults.h"
#include "runtime/archive_extract.h"
#include "runtime/install_layout.h"
#include "runtime/pi_version.h"
#include "runtime/self_update.h"

namespace tl::runtime {

namespace {

constexpr auto kDefaultClientTimeout = std::chrono::seconds(600);

std::string withoutTrailingSlashes(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return std::string(url);
}

// Archives on their way in lie beside the install lock, in the launcher
// home: never in the shared temporary folder.
constexpr std::string_view kDownloadPrefix = ".pi-download-";

// The source's archive in a private file that only the returned descriptor
// reaches, its digest checked.
Result<UniqueFd> downloadArchive(const HttpClient& client, const Source& source,
                                 const std::string& name, const InstallOptions& opts) {
  const std::string url = withoutTrailingSlashes(source.archiveBase) + "/" + name;
  UniqueFile file =
      TL_TRY(createUnlinkedFile(opts.layout.launcherHome(), std::string(kDownloadPrefix) + "*"));
  TL_TRY(runtime::downloadVerifiedInto(
      client, source.sumsURL, url, name, opts.archiveLimit,
      [&](std::string_view chunk) { return writeAll(file.fd.get(), chunk, file.path); },
      opts.progress));
  return std::move(file.fd);
}

}  // namespace

// For "linux" and "arm64" this gives "pi-runtime-0.87.1-linux-arm64.tar.gz"; a new pin therefore
// asks for a new archive without further changes here.
std::string piRuntimeArchiveName(std::string_view goos, std::string_view goarch) {
  return fmt::format("pi-runtime-{}-{}-{}.tar.gz", PinnedPiVersion, goos, goarch);
}

// Each source pairs its archives with its own checksum list. The order matters, since the
// installer tries them from the front and stops at the first archive that verifies.
std::vector<Source> sourcesFor(std::string_view identityBaseURL) {
  const std::string identity(identityBaseURL);
  const std::string mirror(config::kReleaseMirrorURL);
  return {
      Source{.sumsURL = identity + "/tl/SHA256SUMS", .archiveBase = identity + "/tl/bin"},
      Source{.sumsURL = mirror + "/SHA256SUMS", .archiveBase = mirror},
  };
}

std::vector<Source> defaultSources() {
  return sourcesFor(config::kIdentityBaseURL);
}

std::string packageDir(std::string_view root) {
  return joinPath(root, config::kPiPackageInTree);
}

namespace {

// The tree's Pi package.json, parsed; nothing when it cannot be read.
std::optional<Json> packageManifest(const std::string& root) {
  auto text = readFile(joinPath(packageDir(root), "package.json"), kPackageManifestLimit);
  if (!text) return std::nullopt;
  auto doc = parseSingleJsonValue(*text);
  if (!doc || !doc->is_object()) return std::nullopt;
  return std::move(*doc);
}

std::string versionIn(const std::optional<Json>& manifest) {
  if (!manifest) return {};
  auto it = manifest->find("version");
  if (it == manifest->end() || !it->is_string()) return {};
  return it->get<std::string>();
}

}  // namespace

std::string treeVersion(const std::string& root) {
  return versionIn(packageManifest(root));
}

Result<void> treeComplete(const std::string& root, std::string_view goos) {
  // Read once: the version and the declared bundle both come from it.
  const std::optional<Json> manifest = packageManifest(root);
  const std::string version = versionIn(manifest);
  if (version.empty()) return fail("Pi package.json missing");
  if (version != PinnedPiVersion) {
    return fail(fmt::format("Pi is {}, tl pins {}", version, PinnedPiVersion));
  }
  auto entry = lstatPath(joinPath(packageDir(root), "dist/cli.js"));
  if (!entry) return fail(wrap(entry.error(), "Pi entrypoint"));
  if (!S_ISREG(entry->st_mode)) return fail("Pi entrypoint is not a regular file");
  // A launch runs the bundled entry the package declares, so a tree that
  // declares one is complete only with it.
  auto bundle = declaredPiBundle(packageDir(root), *manifest);
  if (!bundle) return fail(wrap(bundle.error(), "Pi bundle"));
  if (!bundle->empty()) {
    auto bundleStatus = lstatPath(*bundle);
    if (!bundleStatus) return fail(wrap(bundleStatus.error(), "Pi bundle"));
    if (!S_ISREG(bundleStatus->st_mode)) return fail("Pi bundle is not a regular file");
  }
  if (goos != "windows") {
    if ((entry->st_mode & 0111) == 0) return fail("Pi entrypoint is not executable");
    return {};
  }
  auto launcher = lstatPath(joinPath(root, "node_modules/.bin/pi.cmd"));
  if (!launcher) return fail(wrap(launcher.error(), "Pi launcher"));
  if (!S_ISREG(launcher->st_mode)) return fail("Pi launcher pi.cmd is not a regular file");
  return {};
}

bool hasPinnedPiRuntime(const config::LauncherLayout& layout) {
  return treeComplete(layout.piTree(), platform::goos()).has_value();
}

namespace {

// The download files a killed install left named (killed between making
// one and unlinking it).
std::vector<std::string> downloadLeftovers(const config::LauncherLayout& layout) {
  const std::string folder = layout.launcherHome();
  std::vector<std::string> found;
  auto names = listFolder(folder);
  if (!names) return found;
  for (const auto& name : *names) {
    if (name.starts_with(kDownloadPrefix)) found.push_back(joinPath(folder, name));
  }
  return found;
}

// Clears what an install killed half-way left; only under the install lock.
Result<void> clearLeftovers(const config::LauncherLayout& layout) {
  for (const auto& path : downloadLeftovers(layout)) TL_TRY(removeAll(path));
  return recoverInterruptedSwap(
      layout.piTree(), ".pi-stage-", ".pi-backup-",
      [](const std::string& folder) { return treeComplete(folder, platform::goos()).has_value(); });
}

// Takes the install lock, waiting at most `wait` for another install to
// finish, and clears what an install killed half-way left.
Result<UniqueFd> lockInstall(const config::LauncherLayout& layout, std::chrono::milliseconds wait,
                             const std::function<void()>& waiting) {
  const std::string lockPath = layout.piInstallLock();
  auto locked = waitForLockWithin(lockPath, wait, waiting);
  if (!locked) return fail(wrap(locked.error(), "lock Pi runtime install"));
  if (!*locked) {
    return fail(
        fmt::format("lock Pi runtime install: another tl is still installing Pi (waited {} for {})",
                    durationText(wait), lockPath));
  }
  UniqueFd lock = std::move(**locked);
  if (auto cleared = clearLeftovers(layout); !cleared) {
    return fail(wrap(cleared.error(), "clear an interrupted Pi runtime install"));
  }
  return lock;
}

// A cheap look that needs no lock. A folder that cannot be listed counts as having no leftovers.
bool leftoversBeside(const std::string& target, std::string_view stagePrefix,
                     std::string_view backupPrefix) {
  auto names = listFolder(dirName(target));
  if (!names) return false;
  for (const auto& name : *names) {
    if (name.starts_with(stagePrefix) || name.starts_with(backupPrefix)) return true;
  }
  return false;
}

Result<void> installLocked(const config::LauncherLayout& layout, int archive,
                           const UnpackLimits& limits) {
  const std::string dest = layout.piTree();
  const std::string parent = dirName(dest);
  if (auto made = makeDirs(parent, 0700); !made) {
    return fail(wrap(made.error(), fmt::format("create {}", parent)));
  }
  auto stage = StagedFolder::create(dest, ".pi-stage-*", ".pi-backup-*");
  if (!stage) return fail(wrap(stage.error(), "stage Pi runtime"));

  if (auto unpacked = extract(archive, stage->path(), limits); !unpacked) {
    return fail(wrap(unpacked.error(), "unpack Pi runtime"));
  }
  if (auto complete = treeComplete(stage->path(), platform::goos()); !complete) {
    return fail(wrap(complete.error(), "unpacked Pi runtime is incomplete"));
  }
  TL_TRY(stage->commit({.prepareRollback = "prepare Pi runtime rollback",
                        .moveAside = "move aside the old Pi runtime",
                        .putInPlace = "put Pi runtime in place"}));
  // Compiled code of the old tree is never asked for again; the new tree
  // fills the cache afresh on its first start.
  std::ignore = removeAll(layout.compileCache());
  return {};
}

}  // namespace

void clearInterruptedInstall(const config::LauncherLayout& layout) {
  if (!leftoversBeside(layout.piTree(), ".pi-stage-", ".pi-backup-") &&
      downloadLeftovers(layout).empty()) {
    return;
  }
  // Only when no install is under way: one that is owns what lies there.
  auto lock = openLockFile(layout.piInstallLock(), 0600);
  if (!lock) return;
  auto locked = tryLockFile(lock->get(), layout.piInstallLock());
  if (!locked || !*locked) return;
  std::ignore = clearLeftovers(layout);
}

Result<void> install(const config::LauncherLayout& layout, int archive,
                     const UnpackLimits& limits) {
  const UniqueFd lock = TL_TRY(lockInstall(layout, kInstallLockWait, {}));
  return installLocked(layout, archive, limits);
}

HttpClient runtimeDownloadClient(const HttpSystemSettings& system) {
  return HttpClient(system, kDefaultClientTimeout)
      .withResponseHeaderTimeout(ResponseHeaderTimeout)
      .withLowSpeedLimit(ReleaseLowSpeedLimit);
}

Result<bool> installPiRuntimeIfMissing(const InstallOptions& opts) {
  if (opts.layout.home().empty()) return fail("no home directory");
  if (hasPinnedPiRuntime(opts.layout)) {
    clearInterruptedInstall(opts.layout);
    return false;
  }
  const std::vector<Source> sources = opts.sources ? *opts.sources : defaultSources();
  const HttpClient& client = opts.client;
  const std::string goos = opts.goos.empty() ? std::string(platform::goos()) : opts.goos;
  const std::string goarch = opts.goarch.empty() ? std::string(platform::goarch()) : opts.goarch;
  if (sources.empty()) return fail("no source to download Pi from");

  // Another install may be under way, or a killed one may have left the
  // previous tree as its backup: under the lock, look again.
  const UniqueFd lock =
      TL_TRY(lockInstall(opts.layout, opts.lockWait, opts.waitingForOtherInstall));
  if (hasPinnedPiRuntime(opts.layout)) return false;

  const std::string name = piRuntimeArchiveName(goos, goarch);
  std::vector<Error> failures;
  for (const auto& source : sources) {
    auto archive = downloadArchive(client, source, name, opts);
    if (!archive) {
      failures.push_back(archive.error());
      continue;
    }
    TL_TRY(installLocked(opts.layout, archive->get(), opts.unpackLimits));
    return true;
  }
  std::string joined;
  for (const auto& failure : failures) {
    if (!joined.empty()) joined += '\n';
    joined += failure.message();
  }
  return fail(Error::wrapped(fmt::format("download {}: {}", name, joined), failures.front()));
}

}  // namespace tl::runtime
