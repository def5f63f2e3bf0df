// An open folder through which entries are created by name, so that no path
// is ever resolved through a symbolic link: each step opens the next folder
// with no-follow, and new files, links and folders are made relative to it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/files.h"

namespace tl {

class DirHandle {
 public:
  // Opens an existing folder by path (links in `path` itself are followed:
  // the caller names a folder it made).
  [[nodiscard]] static Result<DirHandle> open(const std::string& path);
  // Opens an existing folder whose last component is not a symbolic link
  // (ELOOP in the payload when it is one; folders above it are followed).
  [[nodiscard]] static Result<DirHandle> openNoFollow(const std::string& path);

  const std::string& path() const { return path_; }
  int fd() const { return fd_.get(); }

  // The open folder's own status.
  [[nodiscard]] Result<struct stat> status() const;
  // Sets the open folder's mode, never through a path a link could stand in.
  [[nodiscard]] Result<void> setMode(mode_t mode) const;

  // The names in the folder, without "." and "..", in no particular order.
  [[nodiscard]] Result<std::vector<std::string>> childNames() const;

  // The child's path as text, for messages.
  std::string childPath(std::string_view name) const;
  // The child's own status, a link not followed.
  [[nodiscard]] Result<struct stat> childStatus(std::string_view name) const;
  // Opens the child folder without following a link. A child that is a
  // symbolic link fails with ELOOP in the payload.
  [[nodiscard]] Result<DirHandle> openChild(std::string_view name) const;
  // Makes the child folder (EEXIST in the payload when something is there).
  [[nodiscard]] Result<void> makeChild(std::string_view name, mode_t mode) const;
  // Creates a new file exclusively (never through or over a link), write-only.
  [[nodiscard]] Result<UniqueFd> createFileExclusive(std::string_view name, mode_t mode) const;
  // Creates the symbolic link `name` holding `target` exactly as given.
  [[nodiscard]] Result<void> createSymlink(std::string_view name, const std::string& target) const;

 private:
  DirHandle(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  UniqueFd fd_;
  std::string path_;
};

}  // namespace tl
