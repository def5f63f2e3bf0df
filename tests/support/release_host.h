// A release host on a FakeService: checksum lists and Pi runtime archives
// under prefixes, <prefix>/SHA256SUMS and <prefix>/bin/<archive name>, the
// way the launcher fetches them.
#pragma once

#include <string>

#include "base/platform.h"
#include "base/sha256.h"
#include "runtime/runtime_install.h"
#include "support/fake_service.h"

namespace tl::testing {

class ReleaseHost : public FakeService {
 public:
  explicit ReleaseHost(std::string archiveName = runtime::piRuntimeArchiveName(platform::goos(),
                                                                               platform::goarch()))
      : archiveName_(std::move(archiveName)) {}

  // The list names the archive as `sumsName` when given.
  void publish(const std::string& prefix, const std::string& archive,
               const std::string& sumsName = "") {
    const std::string listed = sumsName.empty() ? archiveName_ : sumsName;
    answer(prefix + "/SHA256SUMS", {.body = sha256Hex(archive).value() + "  " + listed + "\n",
                                    .contentType = "text/plain"});
    answer(archivePath(prefix), {.body = archive, .contentType = "application/gzip"});
  }
  runtime::Source source(const std::string& prefix) const {
    return runtime::Source{.sumsURL = url(prefix + "/SHA256SUMS"),
                           .archiveBase = url(prefix + "/bin//")};
  }
  size_t downloads(const std::string& prefix) const { return requests(archivePath(prefix)).size(); }

 private:
  std::string archivePath(const std::string& prefix) const {
    return prefix + "/bin/" + archiveName_;
  }

  std::string archiveName_;
};

}  // namespace tl::testing
