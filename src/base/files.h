// File-system operations, each wrapped once: every failure is an Error that
// names the operation and the path and keeps the errno as payload.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tl {

// Owns an open file descriptor; closes it on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now and reports the result; the descriptor is gone either way.
  [[nodiscard]] Result<void> close(std::string_view path);

 private:
  int fd_ = -1;
};

// Path helpers with lexical semantics (no file-system access).
std::string joinPath(std::string_view a, std::string_view b);
std::string dirName(std::string_view path);
std::string baseName(std::string_view path);
// Lexical clean: collapses "//", "." and "x/.." the way path cleaning usually does.
std::string cleanPath(std::string_view path);
// The names between the slashes, in order: empty ones (doubled, leading or
// trailing slashes) left out, "." and ".." kept as written, since a walk
// through links must take each step the path takes.
std::vector<std::string> pathComponents(std::string_view path);
// Absolute and clean, relative to the working folder when needed.
[[nodiscard]] Result<std::string> absolutePath(std::string_view path);

// Every file tl reads goes through readFile: only a regular file is read
// (a FIFO, a device or a folder is an error at once, never waited on nor read
// without end), of at most `maxBytes` bytes, and each error names the file.
// Each caller passes the cap of its kind of file, far above any real one.
inline constexpr size_t kDefaultFileLimit = 16 * 1024 * 1024;
// Whether a link in place of the file is read through or refused (an error
// whose text says so).
enum class FollowLinks { No, Yes };
[[nodiscard]] Result<std::string> readFile(const std::string& path,
                                           size_t maxBytes = kDefaultFileLimit,
                                           FollowLinks links = FollowLinks::Yes);
// The text and the status of one open file, so both describe the same file.
struct FileWithStatus {
  std::string text;
  struct stat status {};
};
[[nodiscard]] Result<FileWithStatus> readFileWithStatus(const std::string& path,
                                                        size_t maxBytes = kDefaultFileLimit,
                                                        FollowLinks links = FollowLinks::Yes);
// Writes the whole file in one plain write: created with `mode` when missing,
// truncated and rewritten when present (no staging). Only a regular file is
// written: a FIFO or a device in its place is an error, never waited on.
[[nodiscard]] Result<void> writeFile(const std::string& path, std::string_view data, mode_t mode);
[[nodiscard]] Result<void> writeAll(int fd, std::string_view data, std::string_view path);
// Opens the folder read-only, syncs it and closes it (the close result is ignored).
[[nodiscard]] Result<void> syncDirectory(const std::string& path);
[[nodiscard]] Result<void> renamePath(const std::string& from, const std::string& to);
[[nodiscard]] Result<void> makeDirs(const std::string& path, mode_t mode);
[[nodiscard]] Result<void> chmodPath(const std::string& path, mode_t mode);
// Sets the file's access and modification times to now, creating it with
// `mode` when missing; anything but a regular file in its place is an error.
[[nodiscard]] Result<void> touchFile(const std::string& path, mode_t mode);
[[nodiscard]] Result<void> fchmodFd(int fd, mode_t mode, std::string_view path);
// Removes a file or an empty folder; a missing path is an error (check isNotFound).
[[nodiscard]] Result<void> removePath(const std::string& path);
// Removes a tree; a missing path is not an error.
[[nodiscard]] Result<void> removeAll(const std::string& path);
[[nodiscard]] Result<struct stat> statPath(const std::string& path);
[[nodiscard]] Result<struct stat> lstatPath(const std::string& path);
[[nodiscard]] Result<void> hardLink(const std::string& from, const std::string& to);
[[nodiscard]] Result<std::string> readLink(const std::string& path);
// All symbolic links resolved (realpath).
[[nodiscard]] Result<std::string> resolveLinks(const std::string& path);
bool pathExists(const std::string& path);
// The names in a folder, without "." and "..", in no particular order.
[[nodiscard]] Result<std::vector<std::string>> listFolder(const std::string& path);
// Whether the effective user and group may execute the file (an access test,
// not a look at the mode bits).
bool canExecute(const std::string& path);

// A file created exclusively under a unique name made from `pattern`, whose
// "*" is replaced by a random number.
struct UniqueFile {
  UniqueFd fd;
  std::string path;
};
[[nodiscard]] Result<UniqueFile> createUniqueFile(const std::string& dir, std::string_view pattern,
                                                  mode_t mode = 0600);
// A file created like createUniqueFile (0600) and unlinked at once: only the
// descriptor reaches it, so however the process ends, nothing is left behind
// but in the moment between the two calls. The path, where it was made, is
// for messages.
[[nodiscard]] Result<UniqueFile> createUnlinkedFile(const std::string& dir,
                                                    std::string_view pattern);
[[nodiscard]] Result<std::string> createUniqueDir(const std::string& dir, std::string_view pattern,
                                                  mode_t mode = 0700);

enum class SyncFolder { No, Yes };
enum class FileSync { No, Yes };

// A replacement written to a unique sibling and put in place by commit().
// Until then the target is untouched; the destructor removes the temporary
// file of an uncommitted replacement. Every file the launcher replaces goes
// through this.
class AtomicFile {
 public:
  // The temporary file, created owner-only; setMode() gives it its mode.
  [[nodiscard]] static Result<AtomicFile> open(const std::string& target, std::string_view pattern);
  // open() and setMode(mode) in one.
  [[nodiscard]] static Result<AtomicFile> create(const std::string& target,
                                                 std::string_view pattern, mode_t mode);
  AtomicFile(AtomicFile&& other) noexcept
      : target_(std::move(other.target_)),
        temp_(std::move(other.temp_)),
        committed_(std::exchange(other.committed_, true)) {}
  AtomicFile& operator=(AtomicFile&&) = delete;
  ~AtomicFile();

  int fd() const { return temp_.fd.get(); }
  const std::string& tempPath() const { return temp_.path; }

  // Sets the mode exactly (the umask may have narrowed the one given to open).
  [[nodiscard]] Result<void> setMode(mode_t mode);
  [[nodiscard]] Result<void> write(std::string_view data);
  // Flushes the content to stable storage when asked and closes the file.
  [[nodiscard]] Result<void> close(FileSync fileSync);
  // Closes (with a flush) when still open, renames over the target and
  // syncs the folder when asked.
  [[nodiscard]] Result<void> commit(SyncFolder syncFolder);
  // The same with a rename of the caller's (one that keeps a backup, say).
  [[nodiscard]] Result<void> commitWith(
      const std::function<Result<void>(const std::string& from, const std::string& to)>& rename);
  // Puts the file in place only when nothing is at the target: a second hard
  // link, so that a file that appeared meanwhile is never replaced (the
  // error's payload is then EEXIST).
  [[nodiscard]] Result<void> commitIfAbsent();

 private:
  AtomicFile(std::string target, UniqueFile temp)
      : target_(std::move(target)), temp_(std::move(temp)) {}
  std::string target_;
  UniqueFile temp_;
  bool committed_ = false;
};

// Writes `data` to `target` through an AtomicFile.
[[nodiscard]] Result<void> writeFileAtomic(const std::string& target, std::string_view data,
                                           mode_t mode, std::string_view pattern,
                                           SyncFolder syncFolder);

}  // namespace tl
