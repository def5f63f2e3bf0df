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
    std::string env_file, env_dir, builtin_dir;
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
    SCOPED_TRACE(c.env_file + " | " + c.env_dir + " | " + c.builtin_dir);
    EXPECT_EQ(chooseTrustSources(c.env_file, c.env_dir, "/builtin.pem", c.builtin_dir), c.expected);
  }
}

}  // namespace
}  // namespace tl
