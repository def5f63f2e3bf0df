// A release host on 127.0.0.1 serving checksum lists and archives under
// prefixes: <prefix>/SHA256SUMS and <prefix>/bin/<archive name>.
#pragma once

#include <atomic>
#include <string>

#include "base/sha256.h"
#include "runtime/runtime_install.h"
#include "support/http_server.h"

namespace tl::testing {

// The handlers that publish registers hold this, so the host must stay at one address and outlive
// the serving of requests.
class ReleaseHost {
 public:
  explicit ReleaseHost(std::string archive_name) : archive_name_(std::move(archive_name)) {}

  // The list names the archive as `sums_name` when given.
  void publish(const std::string& prefix, const std::string& archive,
               const std::string& sums_name = "") {
    // The archive is still served as archive_name_, so another sums_name gives a list in which the
    // wanted archive is not found.
    const std::string listed = sums_name.empty() ? archive_name_ : sums_name;
    const std::string sums = sha256Hex(archive).value() + "  " + listed + "\n";
    // sums is copied into the handler because it is a local of publish, and requests come after
    // publish has returned.
    server_.server().Get(prefix + "/SHA256SUMS", [this, sums](const auto&, auto& res) {
      ++requests_;
      res.set_content(sums, "text/plain");
    });
    server_.server().Get(prefix + "/bin/" + archive_name_, [this, archive](const auto&, auto& res) {
      ++requests_;
      res.set_content(archive, "application/gzip");
    });
  }
  void start() { server_.start(); }
  std::string url(const std::string& path = "") const { return server_.url(path); }
  runtime::Source source(const std::string& prefix) const {
    return runtime::Source{.SumsURL = url(prefix + "/SHA256SUMS"),
                           .ArchiveBase = url(prefix + "/bin//")};
  }
  int requests() const { return requests_.load(); }

 private:
  std::string archive_name_;
  TestHttpServer server_;
  // Counts lists and archives together: fetching one of each adds two. It is atomic so that
  // handlers may count while a test reads.
  std::atomic<int> requests_{0};
};

}  // namespace tl::testing
