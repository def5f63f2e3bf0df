#include "support/scratch_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "base/files.h"

namespace tl::testing {
namespace {

// Gives the owner full rights on `dir` and every folder below it, so that
// folders a test left read-only can be emptied. In process: a scratch folder
// is made and removed per case in the fault suites, thousands of times.
void openUpFolders(int parent, const char* name) {
  struct stat st {};
  if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) return;
  if ((st.st_mode & S_IRWXU) != S_IRWXU)
    ::fchmodat(parent, name, (st.st_mode & 07777) | S_IRWXU, 0);
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  while (dirent* entry = ::readdir(dir)) {
    const std::string_view n = entry->d_name;
    if (n == "." || n == "..") continue;
    if (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN) openUpFolders(fd, entry->d_name);
  }
  ::closedir(dir);
}

}  // namespace

ScratchDir::ScratchDir() {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/tl-test-XXXXXX";
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

ScratchDir::~ScratchDir() {
  // Tests may leave read-only folders behind; open them up before removal.
  openUpFolders(AT_FDCWD, path_.c_str());
  std::ignore = removeAll(path_);
}

std::string ScratchDir::file(std::string_view relative) const {
  return joinPath(path_, relative);
}

std::string ScratchDir::write(std::string_view relative, std::string_view content, int mode) const {
  std::string path = file(relative);
  if (!makeDirs(dirName(path), 0755)) throw std::runtime_error("mkdir failed");
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (fd < 0) throw std::runtime_error("open failed: " + path);
  if (!writeAll(fd, content, path)) throw std::runtime_error("write failed");
  ::fchmod(fd, static_cast<mode_t>(mode));
  ::close(fd);
  return path;
}

std::string ScratchDir::read(std::string_view relative) const {
  auto content = readFile(file(relative));
  if (!content) throw std::runtime_error(content.error().message());
  return *content;
}

std::vector<std::string> ScratchDir::list(std::string_view relative) const {
  std::vector<std::string> names;
  DIR* dir = ::opendir(file(relative).c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tl::testing
