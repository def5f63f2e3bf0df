/*
 * Wraps the POSIX file calls so that failures come back as Error values. The path functions work
 * on text, and the others build on them. Whole-file reads, writeFile and touchFile go through
 * openRegularFile, which checks the file it has opened before its content is used. AtomicFile
 * instead prepares a temporary file beside the target, closes it, and then gives it the final name
 * by rename or hard link. UniqueFd owns the descriptors in between, so an early return closes
 * them.
 */
#include "base/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "base/os.h"

namespace tl {

// The other object is left with -1, so a descriptor has one owner. Without the self check, moving
// an object onto itself would leave it holding the number of a descriptor it had just closed.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) std::ignore = ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) std::ignore = ::close(fd_);  // best effort: nothing to report to
}

// The member is cleared before the close, so the destructor cannot close the same number again,
// even after a failure; by then the number may belong to a file another thread opened.
Result<void> UniqueFd::close(std::string_view path) {
  int fd = std::exchange(fd_, -1);
  if (fd < 0) return {};
  if (::close(fd) != 0) return fail(systemError("close", path, errno));
  return {};
}

// The second part counts as relative even with a leading slash: "/a" and "/b" give "/a/b". An
// empty side is dropped, and two empty sides give ".".
std::string joinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return cleanPath(b);
  if (b.empty()) return cleanPath(a);
  std::string joined(a);
  joined += '/';
  joined += b;
  return cleanPath(joined);
}

// Works on the text alone: "/a/./b//../c/" becomes "/a/c" and "a/.." becomes ".". The disk is not
// asked, so "link/.." also becomes ".", even where the link leads into another folder.
std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." cancels the name before it. At the start of a relative path there is nothing to
      // cancel, so "../../a" stays as it is; above the root it is dropped, so "/../a" becomes
      // "/a".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  if (out.empty()) return ".";
  return out;
}

// Unlike cleanPath this keeps "." and "..": "/a//../b/" gives "a", ".." and "b". The result does
// not tell whether the path began with a slash.
std::vector<std::string> pathComponents(std::string_view path) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) parts.emplace_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

std::string dirName(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The slash stays in the cut so that "/a" gives "/" instead of an empty text. A trailing slash
  // counts as a separator here: "/a/b" gives "/a", but "a/b/" gives "a/b".
  return cleanPath(path.substr(0, slash + 1));
}

// Trailing slashes are skipped first, so "/a/b//" gives "b"; "/" stays "/" and empty text gives
// ".".
std::string baseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return ".";
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || path == "/") return std::string(path);
  return std::string(path.substr(slash + 1));
}

Result<std::string> absolutePath(std::string_view path) {
  if (!path.empty() && path.front() == '/') return cleanPath(path);
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return fail(systemError("getwd", "", errno));
  return joinPath(buf, path);
}

namespace {
Error notRegularFile(const std::string& path) {
  return Error(path + " is not a regular file");
}

// Opens `path` as a regular file without ever waiting: O_NONBLOCK keeps the
// open of a FIFO from waiting for its other end, the status taken from the
// open file refuses anything but a regular file, and blocking reads and
// writes come back once it is known to be one.
Result<UniqueFd> openRegularFile(const std::string& path, int flags, mode_t mode, FollowLinks links,
                                 struct stat& status) {
  int all = flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  if (links == FollowLinks::No) all |= O_NOFOLLOW;
  const int fd = ::open(path.c_str(), all, mode);
  if (fd < 0) {
    const int err = errno;
    if (err == ELOOP && links == FollowLinks::No) {
      return fail(Error(path + " is a symbolic link", std::make_shared<SystemErrorPayload>(err)));
    }
    // A FIFO that nobody reads, opened for writing.
    if (err == ENXIO) return fail(notRegularFile(path));
    return fail(systemError("open", path, err));
  }
  UniqueFd file(fd);
  // The status comes from the descriptor and not from the path, so the file checked is the file
  // used, even when the path is replaced in between.
  if (::fstat(fd, &status) != 0) return fail(systemError("stat", path, errno));
  if (!S_ISREG(status.st_mode)) return fail(notRegularFile(path));
  const int fileFlags = ::fcntl(fd, F_GETFL);
  if (fileFlags < 0 || ::fcntl(fd, F_SETFL, fileFlags & ~O_NONBLOCK) != 0) {
    return fail(systemError("fcntl", path, errno));
  }
  return file;
}

Error largerThan(const std::string& path, size_t maxBytes) {
  return Error(path + " is larger than " + std::to_string(maxBytes) + " bytes");
}

Result<std::string> readBounded(const std::string& path, size_t maxBytes, FollowLinks links,
                                struct stat& status) {
  UniqueFd fd = TL_TRY(openRegularFile(path, O_RDONLY, 0, links, status));
  // A file that is already too large is refused before anything is read. The negative case is
  // tested first because the cast would turn it into a huge number.
  if (status.st_size < 0 || static_cast<uintmax_t>(status.st_size) > maxBytes) {
    return fail(largerThan(path, maxBytes));
  }
  std::string out;
  // The size spares regrowing the text; the loop still reads to the end,
  // whatever the size has become meanwhile, and no further than the cap.
  out.reserve(static_cast<size_t>(status.st_size) + 1);
  char buf[65536];
  for (;;) {
    // One byte past the cap tells a file that grew beyond it.
    const size_t left = maxBytes - out.size();
    // The text never exceeds the cap at this point, so the subtraction above cannot wrap. With a
    // cap of 10 and 10 bytes read, left is 0 and one more byte is asked for: getting none means
    // the end, getting one means the file is too large.
    ssize_t n = ::read(fd.get(), buf, left < sizeof buf ? left + 1 : sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(systemError("read", path, errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > maxBytes) return fail(largerThan(path, maxBytes));
  }
  return out;
}
}  // namespace

Result<std::string> readFile(const std::string& path, size_t maxBytes, FollowLinks links) {
  struct stat status {};
  return readBounded(path, maxBytes, links, status);
}

Result<FileWithStatus> readFileWithStatus(const std::string& path, size_t maxBytes,
                                          FollowLinks links) {
  FileWithStatus file;
  file.text = TL_TRY(readBounded(path, maxBytes, links, file.status));
  return file;
}

// A write may take only part of the data: if 3 of 10 bytes went out, the next turn sends the
// remaining 7. After an error, part of the data may already be in the file.
Result<void> writeAll(int fd, std::string_view data, std::string_view path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(systemError("write", path, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Rewrites an existing file in place, so its hard links and its mode stay; the given mode counts
// only when the file is created. Readers can see the file empty or half written, which
// writeFileAtomic avoids.
Result<void> writeFile(const std::string& path, std::string_view data, mode_t mode) {
  struct stat status {};
  UniqueFd file = TL_TRY(openRegularFile(path, O_WRONLY | O_CREAT, mode, FollowLinks::Yes, status));
  // Emptying waits until the file is known to be a regular one, which is why O_TRUNC is not among
  // the open flags.
  if (::ftruncate(file.get(), 0) != 0) return fail(systemError("truncate", path, errno));
  TL_TRY(writeAll(file.get(), data, path));
  return file.close(path);
}

// A new or renamed entry is part of the folder's own data, so syncing the file alone does not make
// its name last through a power loss.
Result<void> syncDirectory(const std::string& path) {
  UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return fail(systemError("open", path, errno));
  return os::syncToStorage(folder.get(), path);  // the close result does not matter
}

Result<void> renamePath(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return fail(systemError("rename", from + " " + to, errno));
  }
  return {};
}

// Works upwards until a folder exists, then creates downwards: for "a/b/c" with only "a" present
// it makes "a/b" and then "a/b/c". Missing parents get the same mode, less the umask; an existing
// folder keeps its own.
Result<void> makeDirs(const std::string& path, mode_t mode) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(systemError("mkdir", path, ENOTDIR));
  }
  const std::string parent = dirName(path);
  if (parent != path && parent != "." && parent != "/") TL_TRY(makeDirs(parent, mode));
  // EEXIST is accepted because another process may have made the folder since the stat above.
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
    return fail(systemError("mkdir", path, errno));
  }
  return {};
}

Result<void> touchFile(const std::string& path, mode_t mode) {
  struct stat status {};
  UniqueFd file = TL_TRY(openRegularFile(path, O_WRONLY | O_CREAT, mode, FollowLinks::Yes, status));
  if (::futimens(file.get(), nullptr) != 0) return fail(systemError("touch", path, errno));
  return file.close(path);
}

Result<void> chmodPath(const std::string& path, mode_t mode) {
  if (::chmod(path.c_str(), mode) != 0) return fail(systemError("chmod", path, errno));
  return {};
}

Result<void> fchmodFd(int fd, mode_t mode, std::string_view path) {
  if (::fchmod(fd, mode) != 0) return fail(systemError("chmod", path, errno));
  return {};
}

Result<void> removePath(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return {};
  int err = errno;
  // Systems differ in how unlink refuses a folder, EISDIR or EPERM, so both lead to rmdir. If
  // rmdir answers ENOTDIR, the path was no folder and the first error is the true reason;
  // otherwise rmdir's own error, such as ENOTEMPTY, is reported.
  if (err == EISDIR || err == EPERM) {
    if (::rmdir(path.c_str()) == 0) return {};
    if (errno != ENOTDIR) err = errno;
  }
  return fail(systemError("remove", path, err));
}

namespace {
// Works relative to open folders, so that a tree deeper than PATH_MAX (which
// an unpacked archive may hold) is removed like any other.
Result<void> removeTreeAt(int parentFd, const std::string& name, const std::string& path) {
  struct stat st;
  if (::fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // An entry that is already gone counts as removed, so a missing path succeeds and another
    // process deleting the same tree does no harm.
    if (errno == ENOENT) return {};
    return fail(systemError("lstat", path, errno));
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(parentFd, name.c_str(), 0) != 0 && errno != ENOENT) {
      return fail(systemError("remove", path, errno));
    }
    return {};
  }
  // The entry may have become a link since the status was taken. O_NOFOLLOW makes the open fail
  // then, instead of emptying the folder the link points to.
  const int fd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(systemError("open", path, errno));
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int saved = errno;
    std::ignore = ::close(fd);
    return fail(systemError("open", path, saved));
  }
  // The names are collected before the first removal, since what readdir returns for entries
  // removed during a listing is unspecified.
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view child = entry->d_name;
    if (child != "." && child != "..") names.emplace_back(child);
  }
  for (const auto& child : names) {
    // The child is reached through the open folder and its bare name; the growing path is only
    // text for messages. One descriptor stays open per level until its children are gone.
    if (auto r = removeTreeAt(::dirfd(dir), child, path + "/" + child); !r) {
      ::closedir(dir);
      return r;
    }
  }
  ::closedir(dir);
  if (::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
    return fail(systemError("remove", path, errno));
  }
  return {};
}
}  // namespace

Result<void> removeAll(const std::string& path) {
  return removeTreeAt(AT_FDCWD, path, path);
}

Result<struct stat> statPath(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return fail(systemError("stat", path, errno));
  return st;
}

Result<struct stat> lstatPath(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return fail(systemError("lstat", path, errno));
  return st;
}

Result<void> hardLink(const std::string& from, const std::string& to) {
  if (::link(from.c_str(), to.c_str()) != 0)
    return fail(systemError("link", from + " " + to, errno));
  return {};
}

Result<std::string> readLink(const std::string& path) {
  char buf[PATH_MAX];
  // readlink adds no null byte, so the returned length alone marks the end of the text.
  ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  if (n < 0) return fail(systemError("readlink", path, errno));
  return std::string(buf, static_cast<size_t>(n));
}

Result<std::string> resolveLinks(const std::string& path) {
  // With a null buffer realpath allocates the result, which is why it is freed after the copy.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return fail(systemError("lstat", path, errno));
  std::string out(resolved);
  std::free(resolved);
  return out;
}

// A link that points nowhere still counts as existing. Any failure gives false, including a parent
// folder that may not be searched.
bool pathExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

Result<std::vector<std::string>> listFolder(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return fail(systemError("open", path, errno));
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

bool canExecute(const std::string& path) {
  // AT_EACCESS asks for the effective user and group, which decide at exec too. A folder with
  // search permission also passes.
  return ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

namespace {
// The last star gives way to a random 32-bit number, so "a*b*.tmp" may become "a*b71.tmp"; without
// a star the number goes at the end. Each thread has its own generator, so no lock is needed.
std::string fillPattern(std::string_view pattern) {
  thread_local std::mt19937_64 rng{std::random_device{}() ^
                                   (static_cast<uint64_t>(::getpid()) << 32)};
  const std::string number = std::to_string(static_cast<uint32_t>(rng()));
  std::string name(pattern);
  const size_t star = name.rfind('*');
  if (star == std::string::npos) return name + number;
  return name.replace(star, 1, number);
}
}  // namespace

Result<UniqueFile> createUniqueFile(const std::string& dir, std::string_view pattern, mode_t mode) {
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string path = joinPath(dir, fillPattern(pattern));
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return UniqueFile{UniqueFd(fd), std::move(path)};
    // Only a name already taken is worth another number; any other error, such as a missing
    // folder, would come back on each try.
    if (errno != EEXIST) return fail(systemError("open", path, errno));
  }
  return fail(systemError("createtemp", joinPath(dir, pattern), EEXIST));
}

// The file lives on without a name until its last descriptor is closed, so nothing is left behind
// after a crash. The path returned with it no longer leads to it.
Result<UniqueFile> createUnlinkedFile(const std::string& dir, std::string_view pattern) {
  UniqueFile file = TL_TRY(createUniqueFile(dir, pattern, 0600));
  if (::unlink(file.path.c_str()) != 0) return fail(systemError("unlink", file.path, errno));
  return file;
}

Result<std::string> createUniqueDir(const std::string& dir, std::string_view pattern, mode_t mode) {
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string path = joinPath(dir, fillPattern(pattern));
    if (::mkdir(path.c_str(), mode) == 0) return path;
    if (errno != EEXIST) return fail(systemError("mkdir", path, errno));
  }
  return fail(systemError("mkdirtemp", joinPath(dir, pattern), EEXIST));
}

Result<AtomicFile> AtomicFile::open(const std::string& target, std::string_view pattern) {
  // The temporary file goes into the target's own folder because rename and link cannot cross file
  // systems. Mode 0600 keeps other users out until setMode widens it.
  UniqueFile temp = TL_TRY(createUniqueFile(dirName(target), pattern, 0600));
  return AtomicFile(target, std::move(temp));
}

Result<AtomicFile> AtomicFile::create(const std::string& target, std::string_view pattern,
                                      mode_t mode) {
  AtomicFile file = TL_TRY(open(target, pattern));
  // Setting the mode on the open file gives exactly these bits, whereas a mode passed to open is
  // reduced by the umask.
  TL_TRY(file.setMode(mode));
  return file;
}

// Removes the temporary name after a failure or when no commit was made. After a successful rename
// that name is no longer ours, and unlinking it could hit someone else's file.
AtomicFile::~AtomicFile() {
  if (!committed_ && !temp_.path.empty()) std::ignore = ::unlink(temp_.path.c_str());
}

Result<void> AtomicFile::setMode(mode_t mode) {
  return fchmodFd(temp_.fd.get(), mode, temp_.path);
}

Result<void> AtomicFile::write(std::string_view data) {
  return writeAll(temp_.fd.get(), data, temp_.path);
}

Result<void> AtomicFile::close(FileSync fileSync) {
  // Closing again succeeds without doing anything, so a commit may follow an explicit close;
  // whether the data was synced is then up to that first close.
  if (!temp_.fd.valid()) return {};
  if (fileSync == FileSync::Yes) TL_TRY(os::syncToStorage(temp_.fd.get(), temp_.path));
  return temp_.fd.close(temp_.path);
}

Result<void> AtomicFile::commit(SyncFolder syncFolder) {
  TL_TRY(commitWith(renamePath));
  // The rename has happened by now, so an error from here does not mean that the old target is
  // still in place.
  if (syncFolder == SyncFolder::Yes) TL_TRY(syncDirectory(dirName(target_)));
  return {};
}

Result<void> AtomicFile::commitWith(
    const std::function<Result<void>(const std::string& from, const std::string& to)>& rename) {
  // Syncing before the rename keeps a crash from leaving the target's name on a file whose data
  // never reached the disk.
  TL_TRY(close(FileSync::Yes));
  TL_TRY(rename(temp_.path, target_));
  // Set only once the rename has succeeded; until then the destructor still has to clean up.
  committed_ = true;
  return {};
}

Result<void> AtomicFile::commitIfAbsent() {
  TL_TRY(close(FileSync::Yes));
  // Unlike rename, link does not replace an existing target but fails with EEXIST, so of several
  // processes racing for one name a single one succeeds.
  TL_TRY(hardLink(temp_.path, target_));
  // The temporary name goes in the destructor; the target keeps the file.
  return {};
}

// Readers see either the whole old content or the whole new one. The target becomes a new file, so
// other hard links to the old one keep the old content.
Result<void> writeFileAtomic(const std::string& target, std::string_view data, mode_t mode,
                             std::string_view pattern, SyncFolder syncFolder) {
  AtomicFile file = TL_TRY(AtomicFile::create(target, pattern, mode));
  TL_TRY(file.write(data));
  return file.commit(syncFolder);
}

}  // namespace tl
