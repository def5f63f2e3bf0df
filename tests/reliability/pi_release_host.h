// A release host that serves one Pi runtime archive where the launcher looks
// for it (TL_AUTH_HOST + "/tl/..."), counts the archive downloads, and starts
// the real tl against it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/platform.h"
#include "runtime/runtime_install.h"
#include "support/exec_vectors.h"
#include "support/pi_archive.h"
#include "support/release_host.h"
#include "support/run_process.h"

namespace tl::testing {

// The fake Pi tree with `files` filler files holding `marker`, so that a
// whole tree can be told from a torn one.
inline std::string markedPiArchive(const std::string& marker, int files) {
  auto entries = fakePiTree();
  entries.push_back({TarEntry::Kind::File, "marker", marker});
  for (int i = 0; i < files; ++i) {
    entries.push_back({TarEntry::Kind::File, "node_modules/filler/" + std::to_string(i), marker});
  }
  return makeTarGz(entries);
}

inline bool wholeMarkedTree(const std::string& root, int files) {
  auto marker = readFile(joinPath(root, "marker"));
  if (!marker || !runtime::treeComplete(root, platform::goos())) return false;
  for (int i = 0; i < files; ++i) {
    if (readFile(joinPath(root, "node_modules/filler/" + std::to_string(i))).value_or("") !=
        *marker) {
      return false;
    }
  }
  return true;
}

class PiReleaseHost : public ReleaseHost {
 public:
  explicit PiReleaseHost(const std::string& archive) { publish("/tl", archive); }
  int downloads() const { return static_cast<int>(ReleaseHost::downloads("/tl")); }

  std::map<std::string, std::string> env(const std::string& home) const {
    return {{"HOME", home},
            {"PATH", "/usr/bin:/bin"},
            {"TL_AUTH_HOST", url()},
            {"ASAN_OPTIONS", "detect_leaks=0"}};
  }
  // `tl install-pi-runtime` for `home`, its output on /dev/null.
  pid_t startInstall(const std::string& home) const {
    const ExecVectors program({tlBinary(), "install-pi-runtime"}, env(home));
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 1);
      ::dup2(null, 2);
      program.exec();
    }
    return pid;
  }
  ProcessResult install(const std::string& home) const {
    return runProcess({tlBinary(), "install-pi-runtime"}, ProcessOptions{.env = env(home)});
  }
};

// Waits for the child; its raw wait status.
inline int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace tl::testing
