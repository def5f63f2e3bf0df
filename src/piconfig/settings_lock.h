// The cross-process lock around every change to Pi's settings file: an
// advisory lock on a file in the launcher home, one per settings path.
#pragma once

#include <chrono>
#include <string>

#include "base/error.h"
#include "base/files.h"
#include "config/launcher_layout.h"

namespace tl::piconfig {

inline constexpr std::chrono::milliseconds kPiSettingsLockWait{5000};

// "pi-settings-<16 hex digits>.lock" in the launcher home under `launcher`,
// the digits taken from the SHA-256 of the cleaned absolute settings path,
// so every spelling of one path shares one lock.
[[nodiscard]] Result<std::string> piSettingsLockPath(const config::LauncherHome& launcher,
                                                     const std::string& settingsPath);

// Holds the lock until destroyed.
class PiSettingsLock {
 public:
  PiSettingsLock(UniqueFd file, std::string path)
      : file_(std::move(file)), path_(std::move(path)) {}
  PiSettingsLock(PiSettingsLock&&) noexcept = default;
  PiSettingsLock& operator=(PiSettingsLock&&) = delete;
  ~PiSettingsLock();

 private:
  UniqueFd file_;
  std::string path_;
};

// Tries every 5 ms until `wait` has passed.
[[nodiscard]] Result<PiSettingsLock> lockPiSettings(
    const config::LauncherHome& launcher, const std::string& settingsPath,
    std::chrono::milliseconds wait = kPiSettingsLockWait);

}  // namespace tl::piconfig
