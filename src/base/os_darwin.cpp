// What only macOS does. No test of this project runs it: each call rests on
// Apple's manual pages or XNU's published source ("What only a Mac runs" in
// docs/architecture.md).
#include <fcntl.h>
#include <mach-o/dyld.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "base/os.h"

namespace tl::os {

// _NSGetExecutablePath(3) gives the path the program was started by, which
// may hold links; realpath(3) resolves them.
Result<std::string> executablePath() {
  std::vector<char> started(PATH_MAX + 1, '\0');
  auto size = static_cast<std::uint32_t>(started.size());
  if (::_NSGetExecutablePath(started.data(), &size) != 0) {
    started.assign(size + 1, '\0');  // a buffer too small was told the size needed
    if (::_NSGetExecutablePath(started.data(), &size) != 0)
      return fail(systemError("executable path", "", ENAMETOOLONG));
  }
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(started.data(), nullptr),
                                                             &std::free);
  if (!resolved) {
    if (errno == ENOENT) return fail(executableGoneError(started.data()));
    return fail(systemError("realpath", started.data(), errno));
  }
  return std::string(resolved.get());
}

struct timespec modificationTime(const struct stat& status) {
  return status.st_mtimespec;
}

// macOS has no POLLRDHUP, but its poll reports POLLHUP for a socket whose
// peer's end of stream has arrived, whatever is unread before it: the
// socket's read filter flags EOF once it can receive no more, and poll turns
// that flag into POLLHUP (XNU: filt_soread_common, poll_callback).
bool socketClosedByPeer(int socket) {
  pollfd p{socket, POLLIN, 0};
  if (::poll(&p, 1, 0) < 0) return false;
  return (p.revents & (POLLHUP | POLLERR)) != 0;
}

// macOS's fsync(2) hands the data to the drive, which may still hold it in
// its cache; F_FULLFSYNC (fcntl(2)) asks the drive to write it out. A file
// system without it refuses, with no errno the manual names: then fsync is
// the most there is.
Result<void> syncToStorage(int fd, std::string_view path) {
  if (::fcntl(fd, F_FULLFSYNC) == 0) return {};
  if (::fsync(fd) != 0) return fail(systemError("sync", path, errno));
  return {};
}

}  // namespace tl::os
