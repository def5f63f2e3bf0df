/*
 * Fixes the paths that LauncherLayout builds under a home and the two forms of that home which
 * resolveLauncherHome returns. The asGiven form keeps the text it was handed, while the canonical
 * form resolves links through the file system. Each is a result of its own, so a home that does
 * not exist loses only its canonical form, and an empty home loses both. Code that compares or
 * joins paths therefore has to know which form it holds.
 */
#include "config/launcher_layout.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.h"
#include "support/scratch_dir.h"

namespace tl::config {
namespace {

// The places other programs and the installer know: they must not move.
TEST(LauncherLayoutTest, PathsUnderTheHome) {
  const LauncherLayout layout("/h");
  // The root of the Pi package, shared by the rows for the package and its script. Only the
  // Windows entry point lies elsewhere, in ".bin/pi.cmd".
  const std::string pi = "/h/.tarnline/runtime/pi/node_modules/@earendil-works/pi-coding-agent";
  // Platform names are arguments, so the Windows rows are checked on any host, and their
  // separators stay forward slashes. The lock and cache names are built from the key passed in:
  // "providers" and "ab12" give "auth-cache-providers-ab12.json".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {layout.launcherHome(), "/h/.tarnline"},
      {layout.runtimeDir(), "/h/.tarnline/runtime"},
      {layout.runtimeManifest(), "/h/.tarnline/runtime/manifest.json"},
      {layout.nodeTree(), "/h/.tarnline/runtime/node"},
      {layout.nodeProgram("darwin"), "/h/.tarnline/runtime/node/bin/node"},
      {layout.nodeProgram("windows"), "/h/.tarnline/runtime/node/node.exe"},
      {layout.npmScript(), "/h/.tarnline/runtime/node/lib/node_modules/npm/bin/npm-cli.js"},
      {layout.piTree(), "/h/.tarnline/runtime/pi"},
      {layout.piPackage(), pi},
      {layout.piModuleScript(), pi + "/dist/cli.js"},
      {layout.piEntryPoint("linux"), pi + "/dist/cli.js"},
      {layout.piEntryPoint("windows"), "/h/.tarnline/runtime/pi/node_modules/.bin/pi.cmd"},
      {layout.piInstallLock(), "/h/.tarnline/pi-runtime.lock"},
      {layout.compileCache(), "/h/.tarnline/cache/node-compile"},
      {layout.transformCache(), "/h/.tarnline/cache/jiti"},
      {layout.piEntryFile(), "/h/.tarnline/pi-entry.mjs"},
      {layout.piEntrySettingsFile(), "/h/.tarnline/pi-entry.json"},
      {layout.privateProviderDir(), "/h/.tarnline/pi-tarn-codex"},
      {layout.tokenFile(), "/h/.tarnline/token"},
      {layout.relayCAFile(), "/h/.tarnline/relay-ca.pem"},
      {layout.authCacheFile("providers", "ab12"), "/h/.tarnline/auth-cache-providers-ab12.json"},
      {layout.updateCheckMarker(), "/h/.tarnline/last-update-check"},
      {layout.nodeVerdicts(), "/h/.tarnline/node-verdict"},
      {layout.piSettingsLock("0123456789abcdef"), "/h/.tarnline/pi-settings-0123456789abcdef.lock"},
      {layout.webSearchLock("0123456789abcdef"),
       "/h/.tarnline/pi-web-search-0123456789abcdef.lock"},
      {layout.webSearchInstallLog(), "/h/.tarnline/web-search-install.log"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
  // The relative form names a path the way an error reports it.
  EXPECT_EQ(LauncherLayout("").nodeTree(), ".tarnline/runtime/node");
  // The form shown to users has "~" for the home, so it needs no layout and no resolved path.
  EXPECT_EQ(shownTokenFile(), "~/.tarnline/token");
}

TEST(LauncherHomeTest, WithoutAHomeBothLookupsFail) {
  // A default-constructed LauncherHome has to carry the same error as a lookup with an empty home,
  // so reading one that was never resolved reports a missing $HOME rather than an empty path.
  for (const LauncherHome& home : {LauncherHome{}, resolveLauncherHome("")}) {
    ASSERT_FALSE(home.asGiven);
    EXPECT_EQ(home.asGiven.error().message(), "$HOME is not defined");
    ASSERT_FALSE(home.canonical);
    EXPECT_EQ(home.canonical.error().message(), "$HOME is not defined");
  }
}

TEST(LauncherHomeTest, TheGivenHomeKeepsItsLinksTheCanonicalOneResolvesThem) {
  testing::ScratchDir scratch;
  ASSERT_EQ(::mkdir(scratch.file("real").c_str(), 0700), 0);
  ASSERT_EQ(::symlink(scratch.file("real").c_str(), scratch.file("linked").c_str()), 0);
  const LauncherHome home = resolveLauncherHome(scratch.file("linked"));
  ASSERT_TRUE(home.asGiven);
  // The link's own name stays in the path, and the paths derived from it go through the link as
  // well.
  EXPECT_EQ(home.asGiven->home(), scratch.file("linked"));
  EXPECT_EQ(home.asGiven->tokenFile(), scratch.file("linked/.tarnline/token"));
  ASSERT_TRUE(home.canonical);
  char real[PATH_MAX];
  // The scratch folder may itself lie behind a link, as temporary folders on macOS do, so the
  // expected value comes from realpath and not from the scratch path.
  ASSERT_NE(::realpath(scratch.file("real").c_str(), real), nullptr);
  EXPECT_EQ(home.canonical->home(), real);
}

TEST(LauncherHomeTest, ALinkInPlaceOfTheLauncherHomeIsResolvedInTheCanonicalForm) {
  testing::ScratchDir scratch;
  char real[PATH_MAX];
  ASSERT_NE(::realpath(scratch.path().c_str(), real), nullptr);
  // Starting from a root that is already canonical lets the checks below append plain text to it
  // for both forms.
  const std::string root = real;
  // Not made yet: its own name under the canonical home.
  EXPECT_EQ(resolveLauncherHome(root).canonical->launcherHome(), root + "/.tarnline");

  ASSERT_EQ(::mkdir(scratch.file("dotfiles").c_str(), 0700), 0);
  ASSERT_EQ(::symlink(scratch.file("dotfiles").c_str(), scratch.file(".tarnline").c_str()), 0);
  // The home is resolved anew because ".tarnline" did not exist at the first call and is a link
  // now.
  const LauncherHome home = resolveLauncherHome(root);
  EXPECT_EQ(home.asGiven->launcherHome(), root + "/.tarnline");
  EXPECT_EQ(home.asGiven->tokenFile(), root + "/.tarnline/token");
  EXPECT_EQ(home.canonical->home(), root);
  // The canonical launcher home need not be the home plus "/.tarnline": here the home stays at the
  // root while the launcher home becomes "dotfiles", and piTree follows it there.
  EXPECT_EQ(home.canonical->launcherHome(), root + "/dotfiles");
  EXPECT_EQ(home.canonical->piTree(), root + "/dotfiles/runtime/pi");
}

TEST(LauncherHomeTest, AMissingHomeHasNoCanonicalForm) {
  testing::ScratchDir scratch;
  const LauncherHome home = resolveLauncherHome(scratch.file("gone"));
  // The given form needs no folder on disk, so it is still there for a home that is missing.
  ASSERT_TRUE(home.asGiven);
  EXPECT_EQ(home.asGiven->home(), scratch.file("gone"));
  ASSERT_FALSE(home.canonical);
  // Only the path is looked for, since the rest of the message may come from the system.
  EXPECT_NE(home.canonical.error().message().find(scratch.file("gone")), std::string::npos)
      << home.canonical.error().message();
}

TEST(LauncherHomeTest, ResolvedWithTheConfiguration) {
  testing::ScratchDir scratch;
  const Config config = resolveConfig(
      [&](std::string_view name) { return name == "HOME" ? scratch.path() : std::string(); });
  EXPECT_EQ(config.system.home, scratch.path());
  ASSERT_TRUE(config.launcher.asGiven);
  EXPECT_EQ(config.launcher.asGiven->home(), scratch.path());
  // Only success is checked, because the canonical text differs from the scratch path if a link
  // lies on the way.
  EXPECT_TRUE(config.launcher.canonical);
}

}  // namespace
}  // namespace tl::config
