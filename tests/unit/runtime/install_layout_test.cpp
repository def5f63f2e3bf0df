/*
 * Checks how the resolvers turn a launcher home into the paths of the Node binary, the Pi scripts
 * and npm, and which error each kind of bad tree gives. The fixture puts the home behind a symlink
 * in a scratch folder; tests lay files down with put() and compare with real(), so an answer
 * spelled through the link fails. Several tests carry one tree through a chain of states, so the
 * order of their blocks matters. Most error texts are compared whole, which makes the wording part
 * of the contract. The last two tests call the path walk and the missing-runtime message directly,
 * without a launcher home.
 */
#include "runtime/install_layout.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/files.h"
#include "support/scratch_dir.h"

namespace tl::runtime {
namespace {

using testing::ScratchDir;

// resolveModule() and resolveEntryPoint() both end at this file; they differ in the mode they
// accept for it.
constexpr const char* kCli =
    ".tarnline/runtime/pi/node_modules/@earendil-works/pi-coding-agent/dist/cli.js";
constexpr const char* kNode = ".tarnline/runtime/node/bin/node";
// npm sits inside the node tree, so a home can have a working node and still have no npm script.
constexpr const char* kNpm = ".tarnline/runtime/node/lib/node_modules/npm/bin/npm-cli.js";

// The home folder is a real folder reached through a link, as a home on
// another volume would be; the resolvers must work from the resolved folder.
class InstallLayoutTest : public ::testing::Test {
 protected:
  // The order is fixed: the folder, then the link to it, then the resolution, which needs an
  // existing folder behind the link. A failed ASSERT here keeps the test body from running on half
  // a home.
  void SetUp() override {
    real_ = scratch_.file("real-home");
    ASSERT_TRUE(makeDirs(real_, 0700));
    ASSERT_EQ(::symlink(real_.c_str(), scratch_.file("home").c_str()), 0);
    home_ = config::resolveLauncherHome(scratch_.file("home"));
  }

  // Writes under the real folder, not through the link, and creates the parent folders on the way.
  // The one-byte content plays no part in these tests; the mode does.
  std::string put(const std::string& relative, int mode) {
    return scratch_.write("real-home/" + relative, "x", mode);
  }
  // Expected paths start at the link's target: a resolver answering with home/.tarnline/...
  // instead of real-home/.tarnline/... fails the comparison.
  std::string real(const std::string& relative) const { return joinPath(real_, relative); }

  ScratchDir scratch_;
  std::string real_;
  // Computed before .tarnline exists. The test that makes .tarnline itself a link resolves a
  // second home after placing it.
  config::LauncherHome home_;
};

TEST_F(InstallLayoutTest, ResolvesACompleteInstallFromTheCanonicalHome) {
  put(kNode, 0755);
  put(kCli, 0755);
  // Mode 0644 is deliberate: the npm script has to resolve without an execute bit, unlike node and
  // the entry point.
  put(kNpm, 0644);
  auto node = resolveNode(home_);
  ASSERT_TRUE(node) << node.error().message();
  EXPECT_EQ(*node, real(kNode));
  auto module = resolveModule(home_);
  ASSERT_TRUE(module) << module.error().message();
  EXPECT_EQ(*module, real(kCli));
  auto entry = resolveEntryPoint(home_);
  ASSERT_TRUE(entry) << entry.error().message();
  EXPECT_EQ(*entry, real(kCli));
  auto npm = resolveNpmScript(home_);
  ASSERT_TRUE(npm) << npm.error().message();
  EXPECT_EQ(*npm, real(kNpm));
}

// Trees laid down before they carried npm: a not-found error, which callers
// tell apart from damage.
TEST_F(InstallLayoutTest, ATreeWithoutNpmHasNoNpmScript) {
  // With node in place the tree counts as provisioned, so the error below can only be about the
  // npm file.
  put(kNode, 0755);
  auto npm = resolveNpmScript(home_);
  ASSERT_FALSE(npm);
  EXPECT_TRUE(isNotFound(npm.error())) << npm.error().message();
}

// One home passes through four states: nothing, an empty pi folder, a manifest without a node
// tree, and a node tree behind a link. Each step builds on the one before, so the steps cannot be
// reordered.
TEST_F(InstallLayoutTest, ProvisioningStates) {
  // Nothing at all: the one unprovisioned value, nothing else.
  auto none = resolveNode(home_);
  ASSERT_FALSE(none);
  // Compared with the value itself, while the corrupt error further down carries two paths in its
  // text and is matched with is().
  EXPECT_EQ(none.error(), ErrBundledNodeUnprovisioned());
  EXPECT_TRUE(isNotFound(none.error()));
  EXPECT_EQ(none.error().message(),
            "resolve bundled Node runtime .tarnline/runtime/node: no such file or directory");

  // The runtime folder without manifest or node tree is still unprovisioned.
  ASSERT_TRUE(makeDirs(real(".tarnline/runtime/pi"), 0700));
  ASSERT_FALSE(resolveNode(home_));
  EXPECT_TRUE(resolveNode(home_).error().is(ErrBundledNodeUnprovisioned()));

  // The installer's marker without the node tree is damage, not absence.
  put(".tarnline/runtime/manifest.json", 0644);
  auto corrupt = resolveNode(home_);
  ASSERT_FALSE(corrupt);
  EXPECT_TRUE(corrupt.error().is(ErrBundledNodeCorrupt()));
  // An error matching both values would blur absence and damage, so the two are pinned apart here.
  EXPECT_FALSE(corrupt.error().is(ErrBundledNodeUnprovisioned()));
  EXPECT_EQ(corrupt.error().message(),
            "bundled Node runtime is corrupt: " + real(".tarnline/runtime/manifest.json") +
                " exists but " + real(".tarnline/runtime/node") + " is missing");

  // A node tree reached through a link is refused, even a real one.
  ASSERT_TRUE(makeDirs(scratch_.file("elsewhere/bin"), 0700));
  scratch_.write("elsewhere/bin/node", "x", 0755);
  // The manifest is still there, yet the answer is no longer the corrupt error: once something
  // stands at runtime/node, the walk over the path components decides. The file behind the link is
  // regular and executable, so the link alone is the ground for refusal.
  ASSERT_EQ(::symlink(scratch_.file("elsewhere").c_str(), real(".tarnline/runtime/node").c_str()),
            0);
  auto linked = resolveNode(home_);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().message(),
            "managed Pi path contains symlink component: " + real(".tarnline/runtime/node"));
}

// The same path is in turn a file without execute bits, a folder and a link. Each has to be
// removed before the next can take its name; the parent folders made by put() stay.
TEST_F(InstallLayoutTest, NodeFileChecks) {
  put(kNode, 0644);
  auto notExecutable = resolveNode(home_);
  ASSERT_FALSE(notExecutable);
  EXPECT_EQ(notExecutable.error().message(), "bundled Node is not executable: " + real(kNode));

  ASSERT_TRUE(removePath(real(kNode)));
  // A folder of mode 0700 has an execute bit, so a check of the mode alone would accept it; the
  // error has to come from the file type.
  ASSERT_TRUE(makeDirs(real(kNode), 0700));
  auto folder = resolveNode(home_);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message(), "bundled Node is not a regular file: " + real(kNode));

  ASSERT_TRUE(removePath(real(kNode)));
  // The message names the link and not /bin/sh: what the link points to is never weighed.
  ASSERT_EQ(::symlink("/bin/sh", real(kNode).c_str()), 0);
  auto link = resolveNode(home_);
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().message(), "managed Pi path contains symlink component: " + real(kNode));
}

// With dist/cli.js at mode 0644 the same file is a good module and a refused entry point. An
// absent file is a not-found error, so callers can tell it from a wrong mode.
TEST_F(InstallLayoutTest, EntryPointNeedsExecuteBitsButTheModuleDoesNot) {
  auto missing = resolveEntryPoint(home_);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(isNotFound(missing.error()));

  put(kCli, 0644);
  auto module = resolveModule(home_);
  ASSERT_TRUE(module) << module.error().message();
  auto entry = resolveEntryPoint(home_);
  ASSERT_FALSE(entry);
  EXPECT_EQ(entry.error().message(), "managed Pi entrypoint is not executable: " + real(kCli));

  // Under 0010 the owner has no execute bit, so this passes only if any of the three execute bits
  // is enough.
  ASSERT_TRUE(chmodPath(real(kCli), 0010));  // group execute alone counts
  EXPECT_TRUE(resolveEntryPoint(home_));
}

// The launcher home is the one place where a link is accepted. Results are spelled with the link's
// target, dotfiles/tarnline, and the ban on links starts below that folder.
TEST_F(InstallLayoutTest, ALinkInPlaceOfTheLauncherHomeIsFollowedByEveryResolver) {
  // A home whose dotfiles live elsewhere: the launcher home is the user's
  // link to a folder of their own.
  const std::string other = scratch_.file("dotfiles/tarnline");
  for (const char* file :
       {"runtime/node/bin/node", "runtime/node/lib/node_modules/npm/bin/npm-cli.js",
        "runtime/pi/node_modules/@earendil-works/pi-coding-agent/dist/cli.js"}) {
    scratch_.write(std::string("dotfiles/tarnline/") + file, "x", 0755);
  }
  ASSERT_EQ(::symlink(other.c_str(), real(".tarnline").c_str()), 0);
  const config::LauncherHome linked = config::resolveLauncherHome(scratch_.file("home"));
  const std::string cli =
      other + "/runtime/pi/node_modules/@earendil-works/pi-coding-agent/dist/cli.js";
  // value_or() turns an error into a text that equals no path, so a failed resolver shows up as a
  // plain mismatch.
  EXPECT_EQ(resolveNode(linked).value_or("failed"), other + "/runtime/node/bin/node");
  EXPECT_EQ(resolveModule(linked).value_or("failed"), cli);
  EXPECT_EQ(resolveEntryPoint(linked).value_or("failed"), cli);
  EXPECT_EQ(resolveNpmScript(linked).value_or("failed"),
            other + "/runtime/node/lib/node_modules/npm/bin/npm-cli.js");

  // Links below it are still refused.
  ASSERT_TRUE(renamePath(other + "/runtime/node", scratch_.file("node-elsewhere")));
  // The tree was moved, not copied, so the very files that resolved above now sit behind this
  // link. The same linked value is used again, which shows that the tree is looked at on each call
  // and not remembered from the first.
  ASSERT_EQ(::symlink(scratch_.file("node-elsewhere").c_str(), (other + "/runtime/node").c_str()),
            0);
  EXPECT_EQ(resolveNode(linked).error().message(),
            "managed Pi path contains symlink component: " + other + "/runtime/node");
}

// One path is spoiled at a time. The refusal names the spoiled path with a command to run, even
// when it is a folder above the file asked for: with .tarnline/runtime at 0777, resolveNode()
// complains about that folder and not about node.
TEST_F(InstallLayoutTest, WhatTheResolversRunFromIsTheUsersAlone) {
  const std::string pkg = ".tarnline/runtime/pi/node_modules/@earendil-works/pi-coding-agent";
  struct Case {
    std::string relative;  // below the home, made another user's or writable by others
    mode_t mode;
    uid_t owner;
  };
  const uid_t me = ::geteuid();
  // Write permission for the group alone, as in 0775, is refused just like 0777. The rows with uid
  // 12346 keep 0755, which nobody but the owner can write to, so the owner is their only fault.
  const Case cases[] = {
      {".tarnline/runtime", 0777, me},
      {".tarnline/runtime/node", 0775, me},
      {".tarnline/runtime/node/bin", 0755, 12346},
      {kNode, 0757, me},
      {".tarnline/runtime/pi", 0755, 12346},
      {pkg + "/dist", 0770, me},
      {kCli, 0755, 12346},
  };
  for (const auto& c : cases) {
    if (c.owner != me && me != 0) continue;  // giving away needs root
    // Each row starts from a new tree; otherwise the mode or owner spoiled by the row before could
    // be refused first.
    ASSERT_TRUE(removeAll(real(".tarnline")));
    put(kNode, 0755);
    put(kCli, 0755);
    const std::string path = real(c.relative);
    // chmod() is not subject to the umask. A mode given at creation is: 0777 would become 0755
    // under umask 022, and the row would have nothing to refuse.
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    ASSERT_EQ(::chown(path.c_str(), c.owner, c.owner), 0);
    const std::string refusal =
        c.owner != me ? path + " belongs to another user (uid 12346); move it aside: mv " + path +
                            " " + path + ".foreign"
                      : path + " is writable by other users; run: chmod go-w " + path;
    const bool nodeSide = c.relative.find("/node") != std::string::npos;
    const bool piSide = c.relative.find("/pi") != std::string::npos;
    if (!piSide) {
      auto node = resolveNode(home_);
      ASSERT_FALSE(node) << c.relative;
      EXPECT_EQ(node.error().message(), refusal);
    }
    if (!nodeSide) {
      for (const auto& resolved : {resolveModule(home_), resolveEntryPoint(home_)}) {
        ASSERT_FALSE(resolved) << c.relative;
        EXPECT_EQ(resolved.error().message(), refusal);
      }
    }
  }
}

// A home that could not be resolved is still passed on, and the resolver returns that failure as
// its own, so callers need to check in one place only.
TEST_F(InstallLayoutTest, HomeFailures) {
  EXPECT_EQ(resolveNode(config::resolveLauncherHome("")).error().message(),
            "resolve TL home: $HOME is not defined");
  EXPECT_TRUE(resolveEntryPoint(config::resolveLauncherHome(scratch_.file("gone")))
                  .error()
                  .message()
                  .starts_with("canonicalize TL home: "));
}

constexpr const char* kPackage =
    ".tarnline/runtime/pi/node_modules/@earendil-works/pi-coding-agent";

// The bundle's path comes from "bin" in package.json, either a plain string or the "pi" key of a
// table. It is taken relative to the package folder, normalised, and has to stay inside it.
TEST_F(InstallLayoutTest, BundleIsTheCommandThePackageDeclares) {
  const std::string package = kPackage;
  const std::string bundle = real(package + "/dist/bundle/cli.js");
  // No execute bit here: unlike the entry point, the bundle resolves at mode 0644.
  put(package + "/dist/bundle/cli.js", 0644);
  struct Case {
    std::string name;
    std::string manifest;
    std::string want;  // the path, or the error's text
  };
  // "./dist/bundle/../bundle/cli.js" has to come out as dist/bundle/cli.js. The six ".." steps
  // climb from the package, six folders below the home, to .profile in the home itself: still
  // inside the home, yet refused, so the package is the boundary.
  const std::vector<Case> cases = {
      {"a table of commands", R"({"bin": {"pi": "dist/bundle/cli.js"}})", bundle},
      {"one command", R"({"bin": "./dist/bundle/../bundle/cli.js"})", bundle},
      {"none declared", R"({"bin": {"other": "x.js"}})",
       "Pi package declares no bundled entry: " + real(package)},
      {"leaving the package", R"({"bin": {"pi": "../../../../../../.profile"}})",
       real(package + "/package.json") + ": bin.pi leaves the package: ../../../../../../.profile"},
      {"absolute", R"({"bin": {"pi": "/bin/sh"}})",
       real(package + "/package.json") + ": bin.pi leaves the package: /bin/sh"},
      {"missing file", R"({"bin": {"pi": "dist/bundle/gone.js"}})",
       "lstat " + real(package + "/dist/bundle/gone.js") + ": no such file or directory"},
      {"a folder", R"({"bin": {"pi": "dist/bundle"}})",
       "managed Pi bundle is not a regular file: " + real(package + "/dist/bundle")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_.write("real-home/" + package + "/package.json", c.manifest);
    auto resolved = resolveBundle(home_);
    // Path and error text share one string, so a row that expects a path also fails when an error
    // comes back, and shows its text.
    EXPECT_EQ(resolved ? *resolved : resolved.error().message(), c.want);
  }

  // A link as the declared file, or on the way to it, is refused.
  scratch_.write("real-home/" + package + "/package.json", R"({"bin": {"pi": "dist/pi.js"}})");
  // The target is the bundle that resolved in the first rows, inside the same package, so only the
  // link can be at fault.
  ASSERT_EQ(::symlink(bundle.c_str(), real(package + "/dist/pi.js").c_str()), 0);
  EXPECT_EQ(resolveBundle(home_).error().message(),
            "managed Pi path contains symlink component: " + real(package + "/dist/pi.js"));
}

// /home/other/x shares a parent with the home and /home lies above it; both count as escapes. The
// home itself is accepted, as no component below it is left to look at.
TEST(SymlinkWalkTest, PathsOutsideTheHomeEscape) {
  EXPECT_EQ(rejectSymlinkComponents("/home/u", "/home/other/x").error().message(),
            "managed Pi path escapes canonical home: /home/other/x");
  EXPECT_EQ(rejectSymlinkComponents("/home/u", "/home").error().message(),
            "managed Pi path escapes canonical home: /home");
  EXPECT_TRUE(rejectSymlinkComponents("/home/u", "/home/u"));
}

// What decides between the two messages is whether .tarnline is a folder. No entry at all, or a
// plain file of that name, counts as not installed.
TEST(MissingMessageTest, InstalledOrOnlyDownloaded) {
  ScratchDir root;
  const std::string notInstalled =
      "TL is not installed on this computer — this is only the downloaded tl file, without the "
      "managed Pi runtime it needs to work.\nInstall TL from https://id.tarnline.app/download and "
      "start it from there.";
  EXPECT_EQ(missingMessageFor(""), notInstalled);
  EXPECT_EQ(missingMessageFor(root.path()), notInstalled);
  root.write(".tarnline", "a file, not a folder");
  EXPECT_EQ(missingMessageFor(root.path()), notInstalled);

  ScratchDir installed;
  // An empty folder is enough to count as installed; the message then names the runtime folder
  // expected below it.
  ASSERT_TRUE(makeDirs(installed.file(".tarnline"), 0700));
  EXPECT_EQ(missingMessageFor(installed.path()),
            "TL is installed on this computer, but its managed Pi runtime is missing or damaged: " +
                installed.file(".tarnline/runtime") +
                "\nInstall TL again from https://id.tarnline.app/download to put it back.");
}

}  // namespace
}  // namespace tl::runtime
