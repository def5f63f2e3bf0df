/*
 * Opens lock files and takes exclusive locks on them, either waiting in the kernel or by repeated
 * tries up to a deadline. The waiting functions hand back the open descriptor, whose owner thereby
 * holds the lock.
 */
#include "base/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <thread>

namespace tl {

Result<UniqueFd> openLockFile(const std::string& path, mode_t mode) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode);
  if (fd < 0) return fail(systemError("open", path, errno));
  return UniqueFd(fd);
}

Result<bool> tryLockFile(int fd, std::string_view path) {
  // A signal can interrupt the call without deciding anything, so EINTR tries again; only
  // EWOULDBLOCK means that the lock is held elsewhere.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return false;
    return fail(systemError("flock", path, errno));
  }
  return true;
}

Result<void> unlockFile(int fd, std::string_view path) {
  if (::flock(fd, LOCK_UN) != 0) return fail(systemError("flock", path, errno));
  return {};
}

Result<UniqueFd> waitForLock(const std::string& path) {
  TL_TRY(makeDirs(dirName(path), 0700));
  UniqueFd file = TL_TRY(openLockFile(path, 0600));
  while (::flock(file.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return fail(systemError("flock", path, errno));
  }
  return file;
}

Result<std::optional<UniqueFd>> waitForLockWithin(const std::string& path,
                                                  std::chrono::milliseconds wait,
                                                  const std::function<void()>& onBusy) {
  // flock has no time-out of its own: the lock is tried again this often.
  constexpr std::chrono::milliseconds kRetryInterval{50};
  TL_TRY(makeDirs(dirName(path), 0700));
  UniqueFd file = TL_TRY(openLockFile(path, 0600));
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (bool first = true;; first = false) {
    if (TL_TRY(tryLockFile(file.get(), path))) return std::optional<UniqueFd>(std::move(file));
    if (first && onBusy) onBusy();
    const auto now = std::chrono::steady_clock::now();
    // The deadline is checked after a try, so a wait of 0 still tries once. With 120 ms the sleeps
    // are about 50, 50 and 20 ms, followed by a last try. Time spent in onBusy counts towards the
    // wait.
    if (now >= deadline) return std::optional<UniqueFd>();
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(kRetryInterval, deadline - now));
  }
}

}  // namespace tl
