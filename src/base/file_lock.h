// Advisory whole-file locks (flock) on an open lock file. The lock belongs
// to the open file, so the system drops it when its holder exits or crashes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/files.h"

namespace tl {

// Opens (creating with `mode` if missing) a file for reading and writing.
[[nodiscard]] Result<UniqueFd> openLockFile(const std::string& path, mode_t mode);

// Tries an exclusive lock without waiting: false when another open file
// holds it.
[[nodiscard]] Result<bool> tryLockFile(int fd, std::string_view path);
[[nodiscard]] Result<void> unlockFile(int fd, std::string_view path);

// Creates the lock file's folder (0700) and the file (0600) as needed and
// waits as long as it takes for an exclusive lock on it; the lock lasts as
// long as the returned file is open.
[[nodiscard]] Result<UniqueFd> waitForLock(const std::string& path);

// The same, waiting at most `wait`: nullopt when another holder kept the
// lock that long. `onBusy` runs once, when the first try finds it held.
[[nodiscard]] Result<std::optional<UniqueFd>> waitForLockWithin(
    const std::string& path, std::chrono::milliseconds wait,
    const std::function<void()>& onBusy = {});

}  // namespace tl
