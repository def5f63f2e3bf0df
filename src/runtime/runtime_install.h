// Installation of the pinned Pi tree in the launcher home's runtime folder on machines
// without a managed Node tree: download from the first source that delivers
// a verified archive, unpack into a staging folder, test it, and swap it in
// with a backup and rollback.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/http.h"
#include "config/launcher_layout.h"
#include "runtime/archive_extract.h"
#include "runtime/release_sums.h"

namespace tl::runtime {

// As long as another install may take: a whole download from each of the
// two sources (600 s each at most) and the unpacking. An install that holds
// the lock longer is stuck, or not ours (another uid sharing the home).
inline constexpr std::chrono::minutes kInstallLockWait{21};

// One place to download from.
struct Source {
  std::string sumsURL;      // the checksum list
  std::string archiveBase;  // the folder of the archives; trailing "/" ignored
};

inline constexpr uint64_t maxArchiveBytes = 268435456;

struct InstallOptions {
  // Under the canonical home folder; required.
  config::LauncherLayout layout{};
  // Tried in order; absent means defaultSources(), empty means none.
  std::optional<std::vector<Source>> sources{};
  // Usually runtimeDownloadClient.
  HttpClient client;
  // The archive's platform; empty means the build's own.
  std::string goos{};
  std::string goarch{};
  // Follows the archive download, for a progress display.
  runtime::ProgressFn progress{};
  // How long to wait for another install into the same home to finish,
  // and what to do once when the wait begins.
  std::chrono::milliseconds lockWait = kInstallLockWait;
  std::function<void()> waitingForOtherInstall{};
  // The most the archive may hold, and what it may unpack to.
  uint64_t archiveLimit = maxArchiveBytes;
  UnpackLimits unpackLimits{};
};

// A client with a 600-second total time-out per request that gives up on a
// host that sends no response headers within 30 seconds (as the update
// client does), and on one whose answer trickles (ReleaseLowSpeedLimit), so
// a silent or stalled source costs that, not the whole 600 s.
HttpClient runtimeDownloadClient(const HttpSystemSettings& system);

// "pi-runtime-<version>-<os>-<arch>.tar.gz".
std::string piRuntimeArchiveName(std::string_view goos, std::string_view goarch);
// The identity service's built-in base URL, then the public mirror.
std::vector<Source> defaultSources();
// The sources for an identity service base URL, then the public mirror.
std::vector<Source> sourcesFor(std::string_view identityBaseURL);

std::string packageDir(std::string_view root);

// The version in the tree's Pi package.json; empty when it cannot be read.
std::string treeVersion(const std::string& root);
// No error when the tree at `root` is complete for the pin on `goos`.
[[nodiscard]] Result<void> treeComplete(const std::string& root, std::string_view goos);
// Whether the layout's Pi tree is complete for the build's operating system.
bool hasPinnedPiRuntime(const config::LauncherLayout& layout);

// False when the tree already was in place, true after installing it. The
// archive streams into a private file in the launcher home, unlinked as soon
// as it is made, and is unpacked only once its digest matches the release's.
// Installs into one layout take turns on a lock in the launcher home: a second
// one waits (at most opts.lockWait), then finds the tree in place. Whoever
// holds the lock first clears what a killed install left (staging folders, a
// download file caught before its unlink; a complete backup is put back when
// the tree itself is missing).
[[nodiscard]] Result<bool> installPiRuntimeIfMissing(const InstallOptions& opts);

// Removes what a killed install left beside a tree that is in place, when
// no install holds the lock; quietly, since nothing depends on it.
void clearInterruptedInstall(const config::LauncherLayout& layout);

// Unpacks the archive in the open file `archive`, tests the tree and swaps it
// into the layout's Pi tree, holding the install lock (see
// installPiRuntimeIfMissing).
[[nodiscard]] Result<void> install(const config::LauncherLayout& layout, int archive,
                                   const UnpackLimits& limits = {});

}  // namespace tl::runtime
