#include "support/scratch_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "base/files.h"

namespace tl::testing {

ScratchDir::ScratchDir() {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/tl-test-XXXXXX";
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

ScratchDir::~ScratchDir() {
  // Tests may leave read-only folders behind; open them up before removal.
  std::string cmd = "chmod -R u+rwx '" + path_ + "' 2>/dev/null";
  std::ignore = std::system(cmd.c_str());
  std::ignore = removeAll(path_);
}

std::string ScratchDir::file(std::string_view relative) const { return joinPath(path_, relative); }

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
