/*
 * Holds a folder as an open descriptor and works on its entries with the calls that take a
 * descriptor and a name. A walk starts at one of the two static opens, and openChild then gives a
 * new handle for each level down. Renaming a folder during the walk does not redirect later steps,
 * because the stored path only serves as text for messages and child handles.
 */
#include "base/dir_handle.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace tl {

Result<DirHandle> DirHandle::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(systemError("open", path, errno));
  return DirHandle(UniqueFd(fd), path);
}

Result<DirHandle> DirHandle::openNoFollow(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // The lstat below may overwrite errno, so the reason for the failed open is saved first; it is
    // still the one reported when the path is not a link.
    const int err = errno;
    // Linux answers a link with ENOTDIR, others with ELOOP: say which it is.
    struct stat st;
    if ((err == ENOTDIR || err == ELOOP) && ::lstat(path.c_str(), &st) == 0 &&
        S_ISLNK(st.st_mode)) {
      return fail(Error(path + " is a symbolic link", std::make_shared<SystemErrorPayload>(ELOOP)));
    }
    return fail(systemError("open", path, err));
  }
  return DirHandle(UniqueFd(fd), path);
}

Result<struct stat> DirHandle::status() const {
  struct stat st;
  if (::fstat(fd_.get(), &st) != 0) return fail(systemError("stat", path_, errno));
  return st;
}

Result<void> DirHandle::setMode(mode_t mode) const {
  return fchmodFd(fd_.get(), mode, path_);
}

// Opening "." gives a separate read position, so a second call lists the folder from its start
// again; a duplicated descriptor would share the position.
Result<std::vector<std::string>> DirHandle::childNames() const {
  // The listing takes a descriptor of its own, so this handle stays usable.
  const int listed = ::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return fail(systemError("open", path_, errno));
  DIR* dir = ::fdopendir(listed);
  // fdopendir takes over the descriptor only when it succeeds, so after a failure it is closed
  // here.
  if (dir == nullptr) {
    const int err = errno;
    ::close(listed);
    return fail(systemError("open", path_, err));
  }
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure, and only errno tells the two apart.
  errno = 0;
  while (dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int err = errno;
  ::closedir(dir);
  if (err != 0) return fail(systemError("read folder", path_, err));
  return names;
}

std::string DirHandle::childPath(std::string_view name) const {
  return joinPath(path_, name);
}

Result<struct stat> DirHandle::childStatus(std::string_view name) const {
  const std::string child(name);
  struct stat st;
  if (::fstatat(fd_.get(), child.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return fail(systemError("lstat", childPath(name), errno));
  }
  return st;
}

Result<DirHandle> DirHandle::openChild(std::string_view name) const {
  const std::string child(name);
  const int fd =
      ::openat(fd_.get(), child.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(systemError("open", childPath(name), errno));
  return DirHandle(UniqueFd(fd), childPath(name));
}

// The umask still applies: 0777 under umask 022 makes a folder of mode 0755.
Result<void> DirHandle::makeChild(std::string_view name, mode_t mode) const {
  const std::string child(name);
  if (::mkdirat(fd_.get(), child.c_str(), mode) != 0) {
    return fail(systemError("mkdir", childPath(name), errno));
  }
  return {};
}

Result<UniqueFd> DirHandle::createFileExclusive(std::string_view name, mode_t mode) const {
  const std::string child(name);
  // With O_EXCL a name already taken fails with EEXIST, even if it is a link that points nowhere.
  const int fd = ::openat(fd_.get(), child.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return fail(systemError("open", childPath(name), errno));
  return UniqueFd(fd);
}

Result<void> DirHandle::createSymlink(std::string_view name, const std::string& target) const {
  const std::string child(name);
  if (::symlinkat(target.c_str(), fd_.get(), child.c_str()) != 0) {
    return fail(systemError("symlink", target + " " + childPath(name), errno));
  }
  return {};
}

}  // namespace tl
