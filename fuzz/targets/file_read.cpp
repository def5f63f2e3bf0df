// The bounded file reader over a real file per input: the first byte picks
// what stands at the path (a regular file, a link to one, a FIFO, a link to
// /dev/zero, a folder) and whether links are followed, the second the cap;
// the rest is the file's content. The reader gives back exactly the content
// of a regular file within its cap and refuses everything else with an
// error naming the file, without ever waiting or reading past the cap.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/files.h"
#include "fuzz_input.h"

namespace {

// Made once per process and removed at its exit.
char scratchPattern[] = "/tmp/tl-fuzz-file-read-XXXXXX";

const std::string& scratchFolder() {
  static const std::string folder = [] {
    if (::mkdtemp(scratchPattern) == nullptr) tl::fuzz::broken("no scratch folder");
    std::atexit([] { std::ignore = tl::removeAll(scratchPattern); });
    return std::string(scratchPattern);
  }();
  return folder;
}

void clear(const std::string& path) {
  std::ignore = ::unlink(path.c_str());
  std::ignore = ::rmdir(path.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t kind = data[0] % 5;
  const bool follow = (data[0] & 0x80) != 0;
  const size_t cap = data[1];
  const std::string_view content = tl::fuzz::text(data + 2, size - 2);
  const std::string path = scratchFolder() + "/f";
  const std::string target = scratchFolder() + "/target";
  clear(path);
  clear(target);

  enum { Regular, LinkToRegular, Fifo, LinkToZero, Folder };
  bool regular = false;
  switch (kind) {
    case Regular:
    case LinkToRegular: {
      const std::string& written = kind == Regular ? path : target;
      if (!tl::writeFile(written, content, 0600)) tl::fuzz::broken("cannot write the input");
      if (kind == LinkToRegular && ::symlink(target.c_str(), path.c_str()) != 0) return 0;
      regular = kind == Regular || follow;
      break;
    }
    case Fifo:
      if (::mkfifo(path.c_str(), 0600) != 0) return 0;
      break;
    case LinkToZero:
      if (::symlink("/dev/zero", path.c_str()) != 0) return 0;
      break;
    case Folder:
      if (::mkdir(path.c_str(), 0700) != 0) return 0;
      break;
  }

  auto read = tl::readFile(path, cap, follow ? tl::FollowLinks::Yes : tl::FollowLinks::No);
  if (regular && content.size() <= cap) {
    if (!read) tl::fuzz::broken("a regular file within its cap was refused");
    if (*read != content) tl::fuzz::broken("the text read is not the file's content");
  } else {
    if (read) tl::fuzz::broken("something other than a regular file within its cap was read");
    if (read.error().message().find(path) == std::string::npos) {
      tl::fuzz::broken("the error does not name the file");
    }
  }
  if (regular && content.size() <= cap) {
    auto withStatus = tl::readFileWithStatus(path, cap);
    if (!withStatus || withStatus->text != content ||
        static_cast<size_t>(withStatus->status.st_size) != content.size()) {
      tl::fuzz::broken("the status does not describe the file read");
    }
  }
  clear(path);
  clear(target);
  return 0;
}
