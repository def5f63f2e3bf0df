#include "base/tls_trust.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/scratch_dir.h"

namespace tl {
namespace {

TEST(TlsTrustTest, TheVariablesReplaceTheSystemsPlacesAndAHashedFolderSparesTheBundle) {
  testing::ScratchDir dirs;
  dirs.write("hashed/5e98733a.0", "certificate");
  dirs.write("plain/ca.pem", "certificate");
  // Only a link left behind by a removed certificate.
  dirs.write("stale/.keep", "");
  std::filesystem::create_symlink(dirs.file("gone.pem"), dirs.file("stale/5e98733a.0"));
  dirs.write("first.pem", "certificate");
  dirs.write("second.pem", "certificate");
  dirs.write("empty.pem", "");
  const std::string hashed = dirs.file("hashed");
  const std::string plain = dirs.file("plain");
  const std::string stale = dirs.file("stale");
  const std::string missing = dirs.file("missing");
  const std::string first = dirs.file("first.pem");
  const std::string second = dirs.file("second.pem");
  struct Case {
    std::string name, envFile, envDir;
    TrustLocations system;
    TrustSources expected;
  };
  const Case cases[] = {
      // Nothing set: the first hashed folder alone, never a bundle beside it.
      {"hashed folder", "", "", {{missing, plain, stale, hashed}, {first}}, {"", hashed}},
      {"first bundle that is there",
       "",
       "",
       {{plain, stale}, {missing, dirs.file("empty.pem"), plain, first, second}},
       {first, ""}},
      {"nothing found", "", "", {{missing, plain}, {missing, plain}}, {"", ""}},
      // A given file joins the system's hashed folder, as with OpenSSL's own
      // defaults, but no system bundle.
      {"given file", "/given.pem", "", {{hashed}, {first}}, {"/given.pem", hashed}},
      {"given file, no folder", "/given.pem", "", {{plain}, {first}}, {"/given.pem", ""}},
      // A given folder is taken as it is.
      {"given folder", "", plain, {{hashed}, {first}}, {"", plain}},
      {"both given", "/given.pem", plain, {{hashed}, {first}}, {"/given.pem", plain}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(chooseTrustSources(c.envFile, c.envDir, c.system), c.expected);
  }
}

}  // namespace
}  // namespace tl
