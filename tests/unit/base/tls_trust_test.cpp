#include "base/tls_trust.h"

#include <gtest/gtest.h>

#include "support/scratch_dir.h"

namespace tl {
namespace {

TEST(TlsTrustTest, TheVariablesReplaceTheirBuiltInsAndAHashedFolderSparesTheBundle) {
  testing::ScratchDir dirs;
  dirs.write("hashed/5e98733a.0", "certificate");
  dirs.write("plain/ca.pem", "certificate");
  const std::string hashed = dirs.file("hashed");
  const std::string plain = dirs.file("plain");
  struct Case {
    std::string envFile, envDir, builtinDir;
    TrustSources expected;
  };
  const Case cases[] = {
      // Nothing set: the built-in folder alone when it is hashed.
      {"", "", hashed, {"", hashed}},
      {"", "", plain, {"/builtin.pem", ""}},
      {"", "", "", {"/builtin.pem", ""}},
      // A given file joins the built-in folder, as with OpenSSL's own defaults.
      {"/given.pem", "", hashed, {"/given.pem", hashed}},
      {"/given.pem", "", plain, {"/given.pem", ""}},
      // A given folder is taken as it is.
      {"", plain, hashed, {"", plain}},
      {"/given.pem", plain, hashed, {"/given.pem", plain}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.envFile + " | " + c.envDir + " | " + c.builtinDir);
    EXPECT_EQ(chooseTrustSources(c.envFile, c.envDir, "/builtin.pem", c.builtinDir), c.expected);
  }
}

}  // namespace
}  // namespace tl
