// What only Linux does.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "base/os.h"

namespace tl::os {

Result<std::string> executablePath() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) return fail(systemError("readlink", "/proc/self/exe", errno));
  std::string path(buf, static_cast<size_t>(n));
  // The kernel's name for a program whose file was removed or replaced
  // since it started (proc(5)).
  constexpr std::string_view gone = " (deleted)";
  if (path.ends_with(gone) && !pathExists(path)) {
    path.resize(path.size() - gone.size());
    return fail(executableGoneError(std::move(path)));
  }
  return path;
}

struct timespec modificationTime(const struct stat& status) {
  return status.st_mtim;
}

// POLLRDHUP is Linux's: the peer's end of stream, whatever is unread before
// it. POLLHUP alone comes only when both directions are shut.
bool socketClosedByPeer(int socket) {
  pollfd p{socket, POLLRDHUP, 0};
  if (::poll(&p, 1, 0) < 0) return false;
  return (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

Result<void> syncToStorage(int fd, std::string_view path) {
  if (::fsync(fd) != 0) return fail(systemError("sync", path, errno));
  return {};
}

}  // namespace tl::os
