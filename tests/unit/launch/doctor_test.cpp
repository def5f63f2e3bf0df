#include "launch/doctor.h"

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/tls_trust.h"
#include "support/scratch_dir.h"

namespace tl::launch {
namespace {

// The trust line names where the certificates come from; on macOS, unless a
// file was named, it also says how to name the roots only the Keychain has.
TEST(DoctorTrustTest, OnMacOSTheLineSaysHowToNameKeychainRoots) {
  testing::ScratchDir dir;
  const std::string file = dir.write("roots.pem", "certificates");
  const std::string folder = dir.file("hashed");
  ASSERT_TRUE(makeDirs(folder, 0700));
  const std::string note(systemTrustNote("darwin"));
  struct Case {
    std::string name;
    HttpSystemSettings http;
    std::string message;
  };
  const Case cases[] = {
      {"Linux", {.certDir = folder, .goos = "linux"}, folder + " (SSL_CERT_DIR)"},
      {"macOS", {.certDir = folder, .goos = "darwin"}, folder + " (SSL_CERT_DIR); " + note},
      {"macOS with SSL_CERT_FILE",
       {.certFile = file, .certDir = folder, .goos = "darwin"},
       file + " (SSL_CERT_FILE), " + folder + " (SSL_CERT_DIR)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DoctorCheck check = checkTrustedCertificates(c.http);
    EXPECT_TRUE(check.ok);
    EXPECT_EQ(check.message, c.message);
  }
  EXPECT_EQ(note,
            "certificates only in the macOS Keychain are not used: export them to a PEM file and "
            "set SSL_CERT_FILE to it");
}

}  // namespace
}  // namespace tl::launch
