#include "piconfig/settings_lock.h"

#include <thread>

#include <fmt/format.h>

#include "base/file_lock.h"
#include "base/sha256.h"
#include "base/text.h"

namespace tl::piconfig {

namespace {

constexpr std::chrono::milliseconds kRetryInterval{5};

}  // namespace

Result<std::string> piSettingsLockPath(const config::LauncherHome& launcher,
                                       const std::string& settingsPath) {
  const auto& layout = launcher.asGiven;
  if (!layout) return fail(wrap(layout.error(), "resolve tl cache directory"));
  auto absolute = absolutePath(settingsPath);
  const std::string cleaned = cleanPath(absolute ? *absolute : settingsPath);
  // The first 8 bytes of the digest: 16 hexadecimal digits.
  const std::string digest = TL_TRY(sha256Hex(cleaned));
  return layout->piSettingsLock(digest.substr(0, 16));
}

PiSettingsLock::~PiSettingsLock() {
  // An object without a descriptor has nothing to unlock.
  if (!file_.valid()) return;
  // Closing the file drops the lock too; unlocking first only makes it prompt.
  std::ignore = unlockFile(file_.get(), path_);
}

Result<PiSettingsLock> lockPiSettings(const config::LauncherHome& launcher,
                                      const std::string& settingsPath,
                                      std::chrono::milliseconds wait) {
  const std::string lockPath = TL_TRY(piSettingsLockPath(launcher, settingsPath));
  if (auto made = makeDirs(dirName(lockPath), 0700); !made) {
    return fail(wrap(made.error(), "prepare Pi settings lock"));
  }
  auto opened = openLockFile(lockPath, 0600);
  if (!opened) return fail(wrap(opened.error(), "open Pi settings lock"));
  UniqueFd file = std::move(*opened);

  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    auto locked = tryLockFile(file.get(), lockPath);
    if (!locked) return fail(wrap(locked.error(), "lock Pi settings"));
    if (*locked) return PiSettingsLock(std::move(file), lockPath);
    if (std::chrono::steady_clock::now() >= deadline) {
      return fail(fmt::format("another process is writing Pi settings (waited {} for {})",
                              durationText(wait), lockPath));
    }
    std::this_thread::sleep_for(kRetryInterval);
  }
}

}  // namespace tl::piconfig
