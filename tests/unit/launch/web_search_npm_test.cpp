#include "launch/web_search_npm.h"

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "support/scratch_dir.h"

namespace tl::launch {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::ScratchDir;

// Both paths are relative to the scratch root and start with home/, the folder that HOME is set to
// in the tests.
constexpr std::string_view kNode = "home/.tarnline/runtime/node/bin/node";
constexpr std::string_view kNpmScript =
    "home/.tarnline/runtime/node/lib/node_modules/npm/bin/npm-cli.js";

// Each case lays out a home as some installer left it; the choice must run
// the managed npm only through the managed Node, and fall back to the search
// path only where no managed npm was ever laid down.
TEST(WebSearchNpmTest, ChoosesFromTheManagedLayout) {
  enum class Want { SearchPath, Managed, Error };
  struct Case {
    const char* name;
    std::function<void(const ScratchDir&)> layOut;
    Want want;
    const char* errorPart = "";
  };
  const Case cases[] = {
      {"no managed install", [](const ScratchDir& s) { s.write("home/.profile", ""); },
       Want::SearchPath},
      {"launcher home without a runtime",
       [](const ScratchDir& s) { s.write("home/.tarnline/token", "t", 0600); }, Want::SearchPath},
      {"managed Node with its npm",
       [](const ScratchDir& s) {
         s.write(kNode, "", 0755);
         s.write(kNpmScript, "", 0644);
       },
       Want::Managed},
      {"managed Node laid down before it carried npm",
       [](const ScratchDir& s) { s.write(kNode, "", 0755); }, Want::SearchPath},
      {"npm script reached through a link",
       [](const ScratchDir& s) {
         s.write(kNode, "", 0755);
         s.write("elsewhere/npm/bin/npm-cli.js", "", 0644);
         ASSERT_TRUE(makeDirs(s.file("home/.tarnline/runtime/node/lib/node_modules"), 0755));
         ASSERT_EQ(::symlink(s.file("elsewhere/npm").c_str(),
                             s.file("home/.tarnline/runtime/node/lib/node_modules/npm").c_str()),
                   0);
       },
       Want::Error, "find the managed npm: managed Pi path contains symlink component: "},
      {"npm script that is a folder",
       [](const ScratchDir& s) {
         s.write(kNode, "", 0755);
         ASSERT_TRUE(makeDirs(s.file(kNpmScript), 0755));
       },
       Want::Error, "managed npm script is not a regular file: "},
      {"manifest without its Node tree",
       [](const ScratchDir& s) {
         s.write("home/.tarnline/runtime/manifest.json", "{}");
         s.write("home/.tarnline/runtime/lib/node_modules/npm/bin/npm-cli.js", "");
       },
       Want::Error, "find the managed npm: bundled Node runtime is corrupt: "},
  };
  for (const auto& c : cases) {
    ScratchDir scratch;
    ASSERT_TRUE(makeDirs(scratch.file("home"), 0700));
    c.layOut(scratch);
    config::Config config;
    config.system.searchPath = "/opt/tools/bin:/usr/bin";
    config.launcher = config::resolveLauncherHome(scratch.file("home"));
    auto npm = webSearchNpm(config);
    switch (c.want) {
      case Want::SearchPath:
        ASSERT_TRUE(npm) << c.name << ": " << npm.error().message();
        EXPECT_EQ(npm->program, "npm") << c.name;
        EXPECT_TRUE(npm->leadingArgs.empty()) << c.name;
        // Looked up in the configuration's search path; its failures logged
        // in the launcher home.
        EXPECT_EQ(npm->searchPath, "/opt/tools/bin:/usr/bin") << c.name;
        EXPECT_EQ(npm->failureLog, scratch.file("home/.tarnline/web-search-install.log")) << c.name;
        break;
      case Want::Managed: {
        ASSERT_TRUE(npm) << c.name << ": " << npm.error().message();
        const std::string home = *resolveLinks(scratch.file("home"));
        EXPECT_EQ(npm->program, joinPath(home, ".tarnline/runtime/node/bin/node")) << c.name;
        EXPECT_THAT(npm->leadingArgs,
                    ElementsAre(joinPath(
                        home, ".tarnline/runtime/node/lib/node_modules/npm/bin/npm-cli.js")))
            << c.name;
        break;
      }
      case Want::Error:
        ASSERT_FALSE(npm) << c.name;
        EXPECT_THAT(npm.error().message(), HasSubstr(c.errorPart)) << c.name;
        break;
    }
  }
}

// The launch resolves the managed Node once and hands its answer over: no
// managed Node means the search path's npm, whatever the layout says now,
// and a known one is used as given, with its tree's npm script.
TEST(WebSearchNpmTest, AKnownManagedNodeIsNotLookedUpAgain) {
  ScratchDir scratch;
  scratch.write(kNode, "", 0755);
  scratch.write(kNpmScript, "", 0644);
  config::Config config;
  config.launcher = config::resolveLauncherHome(scratch.file("home"));

  auto none = webSearchNpmFor(config, "");
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_EQ(none->program, "npm");
  EXPECT_TRUE(none->leadingArgs.empty());

  auto given = webSearchNpmFor(config, "/known/node");
  ASSERT_TRUE(given) << given.error().message();
  EXPECT_EQ(given->program, "/known/node");
  EXPECT_THAT(given->leadingArgs,
              ElementsAre(joinPath(*resolveLinks(scratch.file("home")),
                                   ".tarnline/runtime/node/lib/node_modules/npm/bin/npm-cli.js")));
}

}  // namespace
}  // namespace tl::launch
