// The runtime archive extractor over arbitrary tar bytes (gzipped here, so
// that the fuzzer works on the tar layer): whatever it does, nothing appears
// beside the root, and no link of an accepted tree leads out of it.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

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

void checkTree(const std::string& dir, const std::string& root) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(d);
  for (const auto& n : names) {
    const std::string path = dir + "/" + n;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      char resolved[PATH_MAX];
      if (::realpath(path.c_str(), resolved) != nullptr) {
        const std::string r = resolved;
        if (r != root && !r.starts_with(root + "/"))
          tl::fuzz::broken("a link leads out of the root");
      }
    } else if (S_ISDIR(st.st_mode)) {
      checkTree(path, root);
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
  const auto extracted = tl::piruntime::extract(gzip(tl::fuzz::text(data, size)), root);
  DIR* d = ::opendir(outer.c_str());
  if (d != nullptr) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != ".." && n != "root")
        tl::fuzz::broken("an entry appeared beside the root");
    }
    ::closedir(d);
  }
  char resolved_root[PATH_MAX];
  // A refused archive's folder is removed by the installer; an accepted one
  // is what Pi will run.
  if (extracted && ::realpath(root.c_str(), resolved_root) != nullptr) {
    checkTree(root, resolved_root);
  }
  std::ignore = tl::removeAll(outer);
  return 0;
}
