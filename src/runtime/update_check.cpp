#include "runtime/update_check.h"

#include <ctime>

#include "base/files.h"
#include "base/os.h"
#include "base/version.h"
#include "config/config.h"
#include "runtime/self_update.h"

namespace tl::runtime {

bool checkCacheFresh(std::chrono::seconds window) {
  auto path = config::UpdateCacheFilePath();
  if (!path) return false;
  auto st = statPath(*path);
  if (!st) return false;
  const timespec mtime = os::modificationTime(*st);
  const auto modified = std::chrono::system_clock::from_time_t(mtime.tv_sec) +
                        std::chrono::nanoseconds(mtime.tv_nsec);
  return std::chrono::system_clock::now() - modified < window;
}

void touchUpdateCache() {
  auto path = config::UpdateCacheFilePath();
  if (!path) return;
  std::ignore = makeDirs(dirName(*path), 0700);
  std::ignore = touchFile(*path, 0600);  // a stale mark only means an early check
}

std::string launchUpdateCheckAt(const std::string& baseURL, std::chrono::seconds window,
                                const HttpSystemSettings& system) {
  if (checkCacheFresh(window)) return {};
  ProbeResult result =
      ProbeAsync(std::string(Version), baseURL, std::chrono::milliseconds(2000), system).get();
  touchUpdateCache();
  if (result.err || !result.hasUpdate) return {};
  return "update available · run tl update to install " + result.latest;
}

std::string launchUpdateCheck(std::chrono::seconds window, const HttpSystemSettings& system) {
  return launchUpdateCheckAt(defaultReleaseBaseURL(), window, system);
}

}  // namespace tl::runtime
