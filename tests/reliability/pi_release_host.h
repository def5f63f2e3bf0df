// A release host on 127.0.0.1 that serves one Pi runtime archive the way the
// launcher fetches it (TL_AUTH_HOST + "/tl/SHA256SUMS" and "/tl/bin/..."),
// counts the archive downloads, and starts the real tl against it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/platform.h"
#include "base/sha256.h"
#include "runtime/runtime_install.h"
#include "support/exec_vectors.h"
#include "support/http_server.h"
#include "support/pi_archive.h"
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

class PiReleaseHost {
 public:
  explicit PiReleaseHost(std::string archive) : archive_(std::move(archive)) {
    const std::string name = runtime::ArchiveName(platform::goos(), platform::goarch());
    const std::string sums = sha256Hex(archive_).value() + "  " + name + "\n";
    server_.server().Get("/tl/SHA256SUMS",
                         [sums](const auto&, auto& res) { res.set_content(sums, "text/plain"); });
    server_.server().Get("/tl/bin/" + name, [this](const auto&, auto& res) {
      ++downloads_;
      res.set_content(archive_, "application/gzip");
    });
    server_.start();
  }
  int downloads() const { return downloads_.load(); }

  std::map<std::string, std::string> env(const std::string& home) const {
    return {{"HOME", home},
            {"PATH", "/usr/bin:/bin"},
            {"TL_AUTH_HOST", server_.url()},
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

 private:
  std::string archive_;
  TestHttpServer server_;
  std::atomic<int> downloads_{0};
};

// Waits for the child; its raw wait status.
inline int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace tl::testing
