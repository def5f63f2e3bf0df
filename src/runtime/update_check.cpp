#include "runtime/update_check.h"

#include <charconv>
#include <ctime>

#include "base/env.h"
#include "base/files.h"
#include "base/version.h"
#include "config/config.h"
#include "runtime/self_update.h"

namespace tl::runtime {

std::chrono::seconds updateCheckTTL() {
  const std::string value = getEnv("TL_UPDATE_CHECK_TTL_S");
  long long seconds = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  if (value.empty() || ec != std::errc() || end != value.data() + value.size() || seconds <= 0) {
    return defaultUpdateCheckTTL;
  }
  return std::chrono::seconds(seconds);
}

bool checkCacheFresh() {
  auto path = config::UpdateCacheFilePath();
  if (!path) return false;
  auto st = statPath(*path);
  if (!st) return false;
  const auto modified = std::chrono::system_clock::from_time_t(st->st_mtim.tv_sec) +
                        std::chrono::nanoseconds(st->st_mtim.tv_nsec);
  return std::chrono::system_clock::now() - modified < updateCheckTTL();
}

void touchUpdateCache() {
  auto path = config::UpdateCacheFilePath();
  if (!path) return;
  std::ignore = makeDirs(dirName(*path), 0700);
  std::ignore = touchFile(*path, 0600);  // a stale mark only means an early check
}

std::string launchUpdateCheckAt(const std::string& baseURL) {
  if (checkCacheFresh()) return {};
  ProbeResult result =
      ProbeAsync(std::string(Version), baseURL, std::chrono::milliseconds(2000)).get();
  touchUpdateCache();
  if (result.err || !result.hasUpdate) return {};
  return "update available · run tl update to install " + result.latest;
}

std::string launchUpdateCheck() {
  return launchUpdateCheckAt(defaultReleaseBaseURL());
}

}  // namespace tl::runtime
