// The runtime archive extractor over arbitrary tar bytes (gzipped here, so
// that the fuzzer works on the tar layer): whatever it does, nothing appears
// beside the root, and no link of an accepted tree leads out of it, however
// deep it lies (the links are followed here, not by realpath, which gives up
// on long paths).
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/files.h"
#include "fuzz_input.h"
#include "runtime/archive_extract.h"

namespace {

std::string gzip(std::string_view raw) {
  z_stream z{};
  deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, raw.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Follows one link the way the kernel would, one component at a time through
// open folders (so no path is ever too long to look at), and tells whether
// any step of it lands outside the root. A dangling link, a loop and a step
// through a file end the walk: the kernel gives up there too.
bool leavesRoot(std::vector<int> folders, std::string_view target) {
  struct CloseAll {
    std::vector<int>& fds;
    ~CloseAll() {
      for (size_t i = 1; i < fds.size(); ++i) ::close(fds[i]);
    }
  } closeAll{folders};
  if (target.starts_with('/')) return true;
  std::vector<std::string> pending = tl::pathComponents(target);
  std::reverse(pending.begin(), pending.end());
  for (int hops = 0; !pending.empty();) {
    const std::string step = pending.back();
    pending.pop_back();
    if (step == ".") continue;
    if (step == "..") {
      if (folders.size() == 1) return true;
      ::close(folders.back());
      folders.pop_back();
      continue;
    }
    struct stat st;
    if (::fstatat(folders.back(), step.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISLNK(st.st_mode)) {
      if (++hops > 40) return false;
      std::string next(PATH_MAX, '\0');
      const ssize_t n = ::readlinkat(folders.back(), step.c_str(), next.data(), next.size());
      if (n < 0) return false;
      next.resize(static_cast<size_t>(n));
      if (next.starts_with('/')) return true;
      auto parts = tl::pathComponents(next);
      pending.insert(pending.end(), parts.rbegin(), parts.rend());
      continue;
    }
    if (!S_ISDIR(st.st_mode)) return false;
    const int fd = ::openat(folders.back(), step.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd < 0) return false;
    folders.push_back(fd);
  }
  return false;
}

// Walks the tree through open folders; `folders` holds the root's folder and
// every folder down to the one being listed.
void checkTree(std::vector<int>& folders) {
  DIR* d = ::fdopendir(::dup(folders.back()));
  if (d == nullptr) return;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(d);
  for (const auto& n : names) {
    struct stat st;
    if (::fstatat(folders.back(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      std::vector<int> from = folders;
      for (size_t i = 1; i < from.size(); ++i) from[i] = ::dup(from[i]);
      if (leavesRoot(std::move(from), "./" + n)) {
        tl::fuzz::broken("a link leads out of the root");
      }
    } else if (S_ISDIR(st.st_mode)) {
      const int fd = ::openat(folders.back(), n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
      if (fd < 0) continue;
      folders.push_back(fd);
      checkTree(folders);
      ::close(folders.back());
      folders.pop_back();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string base = [] {
    char templ[] = "/dev/shm/tl-fuzz-tar-XXXXXX";
    const char* made = ::mkdtemp(templ);
    return std::string(made != nullptr ? made : "/tmp");
  }();
  const std::string outer = base + "/outer";
  const std::string root = outer + "/root";
  std::ignore = tl::removeAll(outer);
  if (::mkdir(outer.c_str(), 0700) != 0 || ::mkdir(root.c_str(), 0700) != 0) return 0;
  // The installer unpacks from a file; one in memory serves the same reader.
  const tl::UniqueFd archive(::memfd_create("tar-extract", MFD_CLOEXEC));
  if (!archive.valid() ||
      !tl::writeAll(archive.get(), gzip(tl::fuzz::text(data, size)), "tar-extract")) {
    return 0;
  }
  const auto extracted = tl::runtime::extract(archive.get(), root);
  DIR* d = ::opendir(outer.c_str());
  if (d != nullptr) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != ".." && n != "root")
        tl::fuzz::broken("an entry appeared beside the root");
    }
    ::closedir(d);
  }
  // A refused archive's folder is removed by the installer; an accepted one
  // is what Pi will run.
  if (extracted) {
    const int rootFD = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
    if (rootFD >= 0) {
      std::vector<int> folders{rootFD};
      checkTree(folders);
      ::close(rootFD);
    }
  }
  std::ignore = tl::removeAll(outer);
  return 0;
}
