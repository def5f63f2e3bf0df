/*
 * Looks for a newer release at launch and returns a one-line notice, or an empty string when there
 * is nothing to say. The modification time of a marker file is the only state kept between
 * launches; while it lies within the window, the network is left alone.
 */
#include "runtime/update_check.h"

#include <ctime>

#include "base/files.h"
#include "base/os.h"
#include "base/version.h"
#include "runtime/self_update.h"

namespace tl::runtime {

// Without a home or a marker the answer is false, so the check runs. With a 3600 s window, a mark
// 3599 s old is fresh and one 3600 s old is not.
bool checkCacheFresh(const config::LauncherHome& home, std::chrono::seconds window) {
  if (!home.asGiven) return false;
  auto st = statPath(home.asGiven->updateCheckMarker());
  if (!st) return false;
  const timespec mtime = os::modificationTime(*st);
  const auto modified = std::chrono::system_clock::from_time_t(mtime.tv_sec) +
                        std::chrono::nanoseconds(mtime.tv_nsec);
  return std::chrono::system_clock::now() - modified < window;
}

void touchUpdateCache(const config::LauncherHome& home) {
  if (!home.asGiven) return;
  const std::string marker = home.asGiven->updateCheckMarker();
  std::ignore = makeDirs(dirName(marker), 0700);
  std::ignore = touchFile(marker, 0600);  // a stale mark only means an early check
}

std::string launchUpdateCheckAt(const std::string& baseURL, const config::LauncherHome& home,
                                std::chrono::seconds window, const HttpSystemSettings& system) {
  if (checkCacheFresh(home, window)) return {};
  ProbeResult result =
      probeUpdateAsync(std::string(Version), baseURL, std::chrono::milliseconds(2000), system)
          .get();
  // Marked after a failed probe too, so an offline machine does not wait for one at every launch.
  touchUpdateCache(home);
  if (result.err || !result.hasUpdate) return {};
  return "update available · run tl update to install " + result.latest;
}

std::string launchUpdateCheck(const config::LauncherHome& home, std::chrono::seconds window,
                              const HttpSystemSettings& system) {
  return launchUpdateCheckAt(defaultReleaseBaseURL(), home, window, system);
}

}  // namespace tl::runtime
