// Where tl finds the system's trusted certificates without SSL_CERT_FILE or
// SSL_CERT_DIR: each place a distribution keeps them, made real in a private
// mount namespace whose /etc holds only that layout, with the built tl
// asking an HTTPS service on 127.0.0.1 and reporting in `tl doctor`.
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>

#include <gtest/gtest.h>

#include "support/http_server.h"
#include "support/run_process.h"
#include "support/scratch_dir.h"

namespace tl {
namespace {

using testing::ProcessResult;
using testing::runProcess;
using testing::ScratchDir;
using testing::TestHttpServer;
using testing::tlBinary;

constexpr const char* kUnshare = "/usr/bin/unshare";

// Runs in the new namespace: /etc becomes a folder of links to the real
// one's entries, less "ssl" and "pki"; then each "source:target" pair of
// PLACES is copied into place and the command runs.
constexpr const char* kMakeLayout = R"(set -eu
real="$1"; shift
mount --bind /etc "$real"
mount -t tmpfs tmpfs /etc
ln -s "$real"/* /etc/
rm -f /etc/ssl /etc/pki
for pair in $PLACES; do
  target="${pair#*:}"
  mkdir -p "${target%/*}"
  cp "${pair%%:*}" "$target"
done
unset PLACES
exec "$@"
)";

// The name OpenSSL's folder lookup gives the certificate: its subject hash.
std::string hashedName(const std::string& pemFile) {
  std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(pemFile.c_str(), "r"),
                                                     &std::fclose);
  if (!file) return "";
  std::unique_ptr<X509, decltype(&X509_free)> certificate(
      PEM_read_X509(file.get(), nullptr, nullptr, nullptr), &X509_free);
  if (!certificate) return "";
  char name[16];
  std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(certificate.get()));
  return name;
}

class TrustStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(scratch_.file("etc"));
    // A namespace may be granted while mounts in it are not (some containers).
    const ProcessResult probe =
        runProcess({kUnshare, "--mount", "--propagation", "private", "/bin/sh", "-c",
                    "mount -t tmpfs tmpfs \"$0\"", scratch_.file("etc")});
    if (probe.exitCode != 0) {
      GTEST_SKIP() << "private mount namespaces with their own mounts are not permitted here: "
                   << probe.err;
    }
    server_.server().Get("/v1/tl/me", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"userId":"u-1","email":"ann@example.com"})", "application/json");
    });
    server_.start();
    home_.write(".tarnline/token", "tok", 0600);
    authority_ = testing::testCertificates().caFile;
    junk_ = scratch_.write("junk.pem", "not a certificate\n");
  }

  // `tl args...` with /etc holding only `places` (source and target paths).
  ProcessResult tlWith(const std::vector<std::pair<std::string, std::string>>& places,
                       const std::vector<std::string>& args) {
    std::string pairs;
    for (const auto& [source, target] : places) pairs += source + ":" + target + " ";
    std::vector<std::string> argv = {
        kUnshare,    "--mount",     "--propagation",      "private", "/bin/sh", "-c",
        kMakeLayout, "make-layout", scratch_.file("etc"), tlBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProcess(argv, {.env = std::map<std::string, std::string>{
                                 {"PLACES", pairs},
                                 {"HOME", home_.path()},
                                 {"PATH", "/usr/bin:/bin"},
                                 {"TERM", "dumb"},
                                 {"TL_RELAY_HOST", server_.url()},
                                 {"TL_ACCESS_CHECK_HOST", server_.url()},
                                 {"TL_AUTH_HOST", server_.url()},
                                 {"PI_CODING_AGENT_DIR", home_.file("agent")},
                             }});
  }

  static std::string doctorLine(const ProcessResult& r) {
    const size_t at = r.out.find(" trusted certificates: ");
    if (at == std::string::npos || at < 4) return "<missing> " + r.out + r.err;
    const size_t start = r.out.rfind('\n', at);
    const size_t begin = start == std::string::npos ? 0 : start + 1;
    return r.out.substr(begin, r.out.find('\n', at) - begin);
  }

  TestHttpServer server_{testing::Transport::Tls};
  ScratchDir home_;
  ScratchDir scratch_;
  std::string authority_;
  std::string junk_;
};

TEST_F(TrustStoreTest, EachDistributionsLayoutIsFoundAndTrusted) {
  const std::string hashed = hashedName(authority_);
  ASSERT_FALSE(hashed.empty());
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> places;
    std::string used;
  };
  const std::vector<Case> cases = {
      {"Debian and Ubuntu bundle",
       {{authority_, "/etc/ssl/certs/ca-certificates.crt"}},
       "/etc/ssl/certs/ca-certificates.crt"},
      {"Fedora and RHEL bundle",
       {{authority_, "/etc/pki/tls/certs/ca-bundle.crt"}},
       "/etc/pki/tls/certs/ca-bundle.crt"},
      {"Fedora and RHEL extracted bundle",
       {{authority_, "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem"}},
       "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem"},
      {"openSUSE bundle", {{authority_, "/etc/ssl/ca-bundle.pem"}}, "/etc/ssl/ca-bundle.pem"},
      {"cacert.pem", {{authority_, "/etc/pki/tls/cacert.pem"}}, "/etc/pki/tls/cacert.pem"},
      {"Alpine-style bundle", {{authority_, "/etc/ssl/cert.pem"}}, "/etc/ssl/cert.pem"},
      {"hashed /etc/ssl/certs", {{authority_, "/etc/ssl/certs/" + hashed}}, "/etc/ssl/certs"},
      {"hashed /etc/pki/tls/certs",
       {{authority_, "/etc/pki/tls/certs/" + hashed}},
       "/etc/pki/tls/certs"},
      // The hashed folder wins, and the bundle beside it is not even read:
      // read, this one would fail every request.
      {"hashed folder before a bundle",
       {{authority_, "/etc/ssl/certs/" + hashed}, {junk_, "/etc/ssl/certs/ca-certificates.crt"}},
       "/etc/ssl/certs"},
      // A folder of certificates not named by hash is no hashed folder: the
      // bundle beside it is read.
      {"bundle beside a folder without hashed names",
       {{authority_, "/etc/ssl/certs/authority.pem"}, {authority_, "/etc/ssl/cert.pem"}},
       "/etc/ssl/cert.pem"},
      // A bundle earlier in the list that is empty is passed over.
      {"empty bundle passed over",
       {{scratch_.write("empty.pem", ""), "/etc/ssl/certs/ca-certificates.crt"},
        {authority_, "/etc/ssl/cert.pem"}},
       "/etc/ssl/cert.pem"},
  };
  // Each case in a namespace of its own: all of them at once.
  std::vector<std::future<std::pair<ProcessResult, ProcessResult>>> runs;
  for (const Case& c : cases) {
    runs.push_back(std::async(std::launch::async, [this, &c] {
      return std::pair{tlWith(c.places, {"doctor"}), tlWith(c.places, {"status"})};
    }));
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const auto [doctor, status] = runs[i].get();
    EXPECT_EQ(doctor.exitCode, 0) << doctor.err;
    EXPECT_EQ(doctorLine(doctor), "✓ trusted certificates: " + c.used);
    EXPECT_EQ(status.exitCode, 0) << status.err;
    EXPECT_NE(status.out.find("auth:    logged in as ann@example.com\n"), std::string::npos)
        << status.out << status.err;
  }
}

TEST_F(TrustStoreTest, WithoutAnyARequestFailsWithOneLineNamingTheVariable) {
  const ProcessResult doctor = tlWith({}, {"doctor"});
  EXPECT_EQ(doctor.exitCode, 0) << doctor.err;
  EXPECT_EQ(doctorLine(doctor),
            "✗ trusted certificates: none found where this system keeps them; set SSL_CERT_FILE "
            "to a file of trusted certificates (PEM)");

  const ProcessResult status = tlWith({}, {"status"});
  EXPECT_EQ(status.exitCode, 0) << status.err;
  const std::string expected =
      "auth:    token present but verification failed: GET tl/me: GET \"" +
      server_.url("/v1/tl/me") +
      "\": no trusted certificates found where this system keeps them; set SSL_CERT_FILE to a "
      "file of trusted certificates (PEM)\n";
  EXPECT_NE(status.out.find(expected), std::string::npos) << status.out << status.err;
}

}  // namespace
}  // namespace tl
