/*
 * Wraps the *at() system calls so that entries are reached relative to an open descriptor instead
 * of by a full path. A caller opens a starting folder, then descends with openChild(), each step
 * giving a new handle with its own descriptor. The stored path only serves error messages once the
 * folder is open.
 */
#include "base/dir_handle.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tl {

Result<DirHandle> DirHandle::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(systemError("open", path, errno));
  return DirHandle(UniqueFd(fd), path);
}

std::string DirHandle::childPath(std::string_view name) const {
  return joinPath(path_, name);
}

Result<struct stat> DirHandle::childStatus(std::string_view name) const {
  // The system call needs a terminating null, which a string_view does not promise; the other
  // methods copy the name for the same reason.
  const std::string child(name);
  struct stat st;
  if (::fstatat(fd_.get(), child.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return fail(systemError("lstat", childPath(name), errno));
  }
  return st;
}

// Pass a single name without slashes: O_NOFOLLOW guards only the last component.
Result<DirHandle> DirHandle::openChild(std::string_view name) const {
  const std::string child(name);
  const int fd =
      ::openat(fd_.get(), child.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(systemError("open", childPath(name), errno));
  return DirHandle(UniqueFd(fd), childPath(name));
}

// The process umask still removes bits from `mode`.
Result<void> DirHandle::makeChild(std::string_view name, mode_t mode) const {
  const std::string child(name);
  if (::mkdirat(fd_.get(), child.c_str(), mode) != 0) {
    return fail(systemError("mkdir", childPath(name), errno));
  }
  return {};
}

Result<UniqueFd> DirHandle::createFileExclusive(std::string_view name, mode_t mode) const {
  const std::string child(name);
  const int fd = ::openat(fd_.get(), child.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return fail(systemError("open", childPath(name), errno));
  return UniqueFd(fd);
}

Result<void> DirHandle::createSymlink(std::string_view name, const std::string& target) const {
  const std::string child(name);
  // The target is stored as text and need not exist.
  if (::symlinkat(target.c_str(), fd_.get(), child.c_str()) != 0) {
    return fail(systemError("symlink", target + " " + childPath(name), errno));
  }
  return {};
}

}  // namespace tl
