// What only Linux does.
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "base/os.h"

namespace tl::os {

Result<std::string> executablePath() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) return fail(systemError("readlink", "/proc/self/exe", errno));
  return std::string(buf, static_cast<size_t>(n));
}

struct timespec modificationTime(const struct stat& status) {
  return status.st_mtim;
}

Result<void> syncToStorage(int fd, std::string_view path) {
  if (::fsync(fd) != 0) return fail(systemError("sync", path, errno));
  return {};
}

}  // namespace tl::os
