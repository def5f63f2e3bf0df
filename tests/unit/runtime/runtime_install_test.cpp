/*
 * Drives the install of the pinned Pi tree against local release hosts.
 * installPiRuntimeIfMissing() works under a lock: it clears what a killed run left, tries the
 * sources in turn, streams the archive to disk, unpacks it beside the tree and swaps it in once
 * complete. A failed download moves on to the next source, while a failed install ends the call.
 * Its result is true when a tree was installed, false when a complete one was there or could be
 * put back, and otherwise an error. Folder listings and request counts show what was left alone.
 * install() runs the unpacking and the swap alone.
 */
#include "runtime/runtime_install.h"

#include <sys/stat.h>

#include <map>
#include <random>

#include <gtest/gtest.h>

#include "base/file_lock.h"
#include "base/files.h"
#include "support/http_server.h"
#include "support/open_files.h"
#include "support/pi_archive.h"
#include "support/release_host.h"
#include "support/scoped_env.h"
#include "support/scratch_dir.h"

namespace tl::runtime {
namespace {

using namespace std::chrono_literals;
using testing::archiveFile;
using testing::fakePiTree;
using testing::makeTarGz;
using testing::ReleaseHost;
using testing::ScratchDir;
using testing::TarEntry;

// Fixed to one platform whatever machine runs the tests; options() asks for the same one, and the
// names have to agree.
const std::string kName = piRuntimeArchiveName("linux", "amd64");

class EnsureTest : public ::testing::Test {
 protected:
  // The base that tests adjust field by field. goos and goarch are set explicitly, so the archive
  // asked for does not depend on the machine.
  InstallOptions options(std::vector<Source> sources) {
    return InstallOptions{.layout = config::LauncherLayout(home_.path()),
                          .sources = std::move(sources),
                          .client = runtimeDownloadClient({}),
                          .goos = "linux",
                          .goarch = "amd64"};
  }
  // An address whose port nobody listens on, so a request fails at once instead of waiting for a
  // time-out.
  std::string unreachable() {
    return "http://127.0.0.1:" + std::to_string(testing::closedLoopbackPort());
  }
  ScratchDir home_;
  ReleaseHost host_{kName};
};

// The pinned version is part of the archive's name, so raising the pin changes the texts here.
TEST(ArchiveNameTest, FollowsThePinAndThePlatform) {
  EXPECT_EQ(piRuntimeArchiveName("darwin", "amd64"), "pi-runtime-0.87.1-darwin-amd64.tar.gz");
  // The order counts, as sources are tried from first to last. The first keeps its archives in a
  // folder below the list, the second right beside it.
  const auto sources = defaultSources();
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[0].sumsURL, "https://id.tarnline.app/tl/SHA256SUMS");
  EXPECT_EQ(sources[0].archiveBase, "https://id.tarnline.app/tl/bin");
  EXPECT_EQ(sources[1].sumsURL, "https://releases.tarnline.app/SHA256SUMS");
  EXPECT_EQ(sources[1].archiveBase, "https://releases.tarnline.app");
}

// Each platform's launcher asks for the archive of its own system and
// architecture, and its tree is complete by the same rules.
TEST(PlatformArchiveTest, EachPlatformInstallsItsOwnArchive) {
  struct Case {
    std::string goos, goarch, archive;
  };
  const Case cases[] = {
      {"linux", "amd64", "pi-runtime-0.87.1-linux-amd64.tar.gz"},
      {"linux", "arm64", "pi-runtime-0.87.1-linux-arm64.tar.gz"},
      {"darwin", "amd64", "pi-runtime-0.87.1-darwin-amd64.tar.gz"},
      {"darwin", "arm64", "pi-runtime-0.87.1-darwin-arm64.tar.gz"},
  };
  // The same tree serves all four rows, since only the name tells the platforms apart here.
  const std::string archive = makeTarGz(fakePiTree());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    EXPECT_EQ(piRuntimeArchiveName(c.goos, c.goarch), c.archive);
    ReleaseHost host{c.archive};
    host.publish("/r", archive);
    ScratchDir home;
    const config::LauncherLayout layout(home.path());
    auto installed = installPiRuntimeIfMissing({.layout = layout,
                                                .sources = std::vector<Source>{host.source("/r")},
                                                .client = runtimeDownloadClient({}),
                                                .goos = c.goos,
                                                .goarch = c.goarch});
    ASSERT_TRUE(installed) << installed.error().message();
    // The check above covers failure only; the value says that a tree was really installed, not
    // that one was found in place.
    EXPECT_TRUE(*installed);
    EXPECT_EQ(host.downloads("/r"), 1u);
    EXPECT_TRUE(treeComplete(layout.piTree(), c.goos));
  }
}

TEST_F(EnsureTest, InstallsFromTheFirstSourceThatDeliversThenLeavesItAlone) {
  host_.publish("/good", makeTarGz(fakePiTree()));
  // Both addresses are dead, so this source already fails at its list and the install has to go on
  // to the next one.
  Source dead{.sumsURL = unreachable() + "/SHA256SUMS", .archiveBase = unreachable()};
  auto installed = installPiRuntimeIfMissing(options({dead, host_.source("/good")}));
  ASSERT_TRUE(installed) << installed.error().message();
  EXPECT_TRUE(*installed);
  EXPECT_TRUE(hasPinnedPiRuntime(config::LauncherLayout(home_.path())));
  EXPECT_EQ(treeVersion(config::LauncherLayout(home_.path()).piTree()), "0.87.1");
  // The listing also shows that neither a staging folder nor a backup stays beside the tree.
  EXPECT_EQ(home_.list(".tarnline/runtime"), std::vector<std::string>{"pi"});
  EXPECT_EQ((statPath(home_.file(".tarnline"))->st_mode & 0777), 0700u);

  // Complete already: no request at all.
  const size_t before = host_.requests().size();
  auto again = installPiRuntimeIfMissing(options({host_.source("/good")}));
  ASSERT_TRUE(again);
  // False is a success without work: the tree was complete already.
  EXPECT_FALSE(*again);
  EXPECT_EQ(host_.requests().size(), before);
}

TEST_F(EnsureTest, EveryFailedSourceIsNamedAndNothingIsWritten) {
  // The archive is there, but the list carries another name, so this source ends at the lookup.
  host_.publish("/unlisted", makeTarGz(fakePiTree()), "some-other-file.tar.gz");
  host_.publish("/tampered", makeTarGz(fakePiTree()));
  // The tampered source lists the digest of a different archive.
  ReleaseHost liar{kName};
  // The version is the same; the other mode alone changes the archive's bytes and with them the
  // digest.
  liar.publish("/x", makeTarGz(fakePiTree("0.87.1", 0700)));
  Source mismatched = liar.source("/x");
  // Joins the list of one host to the archive of the other, so the name is found and the digest
  // cannot match.
  mismatched.archiveBase = host_.source("/tampered").archiveBase;

  auto result = installPiRuntimeIfMissing(options({host_.source("/unlisted"), mismatched}));
  ASSERT_FALSE(result);
  const std::string& text = result.error().message();
  // The trailing line feed in the expected text shows that the first source's error fills the
  // first line and nothing is added to it.
  EXPECT_TRUE(text.starts_with("download " + kName + ": " + host_.source("/unlisted").sumsURL +
                               " lists no " + kName + "\n"))
      << text;
  EXPECT_NE(text.find("does not match the release's"), std::string::npos) << text;
  EXPECT_EQ(text.find('\n'), text.rfind('\n'));  // one line per source
  // Only the install lock was made; no tree, no staging, and no downloaded
  // archive, not even one still open.
  EXPECT_FALSE(pathExists(home_.file(".tarnline/runtime")));
  EXPECT_EQ(home_.list(".tarnline"), std::vector<std::string>{"pi-runtime.lock"});
  // The download file loses its name while still open, so a folder listing cannot show it; an open
  // descriptor can.
  EXPECT_TRUE(testing::openFilesNamed(".pi-download-").empty());
}

// The archive goes to disk as it arrives, into a file of the launcher home
// that only the installer can reach: never the shared temporary folder.
TEST_F(EnsureTest, TheArchiveStreamsIntoAPrivateFileOfTheLauncherHome) {
  std::vector<TarEntry> tree = fakePiTree();
  // Bytes that gzip cannot shrink, so that the archive arrives in many pieces.
  std::mt19937 noise(7);
  // 1 MiB from a generator with a fixed seed: the same bytes on each run, and too random to
  // compress.
  std::string filler(1 << 20, '\0');
  for (auto& c : filler) c = static_cast<char>(noise());
  tree.push_back({TarEntry::Kind::File, "filler", filler});
  host_.publish("/good", makeTarGz(tree));
  // TMPDIR points at an empty folder of the test's own. Any use of the usual temporary folder
  // would leave traces there or open a file under its name.
  ScratchDir temporary;
  testing::ScopedEnv tmpdir("TMPDIR", temporary.path());

  struct Seen {
    std::vector<testing::OpenFile> files;
    uint64_t received = 0;
  };
  std::vector<Seen> seen;
  auto opts = options({host_.source("/good")});
  // Looks at the open files from inside the transfer, the only time the download file can be seen.
  // Reports before the first byte and the final one are left out, so each sample is from the
  // middle.
  opts.progress = [&](const DownloadProgress& p) {
    if (p.received > 0 && !p.done)
      seen.push_back({testing::openFilesNamed(".pi-download-"), p.received});
  };
  auto installed = installPiRuntimeIfMissing(opts);
  ASSERT_TRUE(installed) << installed.error().message();

  ASSERT_FALSE(seen.empty());
  for (const auto& s : seen) {
    ASSERT_EQ(s.files.size(), 1u);
    const auto& file = s.files.front();
    EXPECT_TRUE(file.name.starts_with(home_.file(".tarnline/.pi-download-"))) << file.name;
    // Linux adds this suffix to the name of an open file that has been unlinked. With the name
    // already gone, a kill during the transfer leaves nothing on disk to clean up.
    EXPECT_TRUE(file.name.ends_with(" (deleted)")) << file.name;
    EXPECT_TRUE(S_ISREG(file.status.st_mode));
    // Exactly the owner's read and write bits, with no special bits either.
    EXPECT_EQ(file.status.st_mode & 07777, 0600u);
    // What arrived is on disk, not held in memory.
    EXPECT_EQ(static_cast<uint64_t>(file.status.st_size), s.received);
  }
  // Nothing was created in the temporary folder, neither while downloading nor while unpacking.
  EXPECT_TRUE(temporary.list().empty());
  EXPECT_EQ(home_.list(".tarnline"), (std::vector<std::string>{"pi-runtime.lock", "runtime"}));
  EXPECT_TRUE(testing::openFilesNamed(".pi-download-").empty());
}

// An archive past the download cap is refused while it arrives; one that
// unpacks past a cap, with the unpacker's words. Neither leaves anything.
TEST_F(EnsureTest, AnArchivePastItsCapsIsRefusedAndLeavesNothing) {
  const std::string archive = makeTarGz(fakePiTree());
  host_.publish("/good", archive);
  struct Case {
    const char* what;
    uint64_t archiveLimit;
    UnpackLimits unpack;
    std::string want;
  };
  // Each row sets one cap just below what the archive needs and leaves the other wide enough: the
  // archive's size less one byte, then the tree's entry count less one. The prefixes differ
  // because the first failure belongs to the download and the second to the install.
  const Case cases[] = {
      {"one byte past the download cap",
       archive.size() - 1,
       {},
       "download " + kName + ": " + host_.url("/good/bin/") + kName + " is larger than " +
           std::to_string(archive.size() - 1) + " bytes"},
      {"one entry past the unpack cap",
       maxArchiveBytes,
       {.entries = fakePiTree().size() - 1},
       "unpack Pi runtime: the archive holds more than " + std::to_string(fakePiTree().size() - 1) +
           " entries"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto opts = options({host_.source("/good")});
    opts.archiveLimit = c.archiveLimit;
    opts.unpackLimits = c.unpack;
    auto result = installPiRuntimeIfMissing(opts);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.want);
    EXPECT_TRUE(home_.list(".tarnline/runtime").empty());
    // The second row gets as far as unpacking, so an empty runtime folder may remain; the first
    // row need not create one. The lock file stays in either case.
    for (const auto& name : home_.list(".tarnline")) {
      EXPECT_TRUE(name == "pi-runtime.lock" || name == "runtime") << name;
    }
    EXPECT_TRUE(testing::openFilesNamed(".pi-download-").empty());
  }
}

TEST_F(EnsureTest, AnInstallFailureDoesNotMoveOnToTheNextSource) {
  // The list matches this archive, so the download succeeds and the fault, a version other than
  // the pinned one, shows only after unpacking.
  host_.publish("/broken", makeTarGz(fakePiTree("0.88.0")));
  host_.publish("/good", makeTarGz(fakePiTree()));
  auto result =
      installPiRuntimeIfMissing(options({host_.source("/broken"), host_.source("/good")}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "unpacked Pi runtime is incomplete: Pi is 0.88.0, tl pins 0.87.1");
  // The second source would have delivered a good tree, so its absence shows that it was not
  // tried.
  EXPECT_FALSE(hasPinnedPiRuntime(config::LauncherLayout(home_.path())));
}

TEST_F(EnsureTest, RequiredInputs) {
  EXPECT_EQ(installPiRuntimeIfMissing(InstallOptions{.layout = config::LauncherLayout(""),
                                                     .client = runtimeDownloadClient({})})
                .error()
                .message(),
            "no home directory");
  // An empty list is an error; it is not filled up with defaultSources().
  EXPECT_EQ(installPiRuntimeIfMissing(options({})).error().message(),
            "no source to download Pi from");
}

// A release host that takes the connection and never answers costs each
// source the response header time-out, not the client's whole 600 s.
TEST_F(EnsureTest, SilentSourcesEachEndAtTheResponseHeaderTimeout) {
  // Checks the real time-outs here, because the test below replaces the first with a short one and
  // would not notice a change to it.
  EXPECT_EQ(runtimeDownloadClient({}).responseHeaderTimeout(), 30s);
  EXPECT_EQ(runtimeDownloadClient({}).timeout(), 600s);
  // These listeners take connections but never answer. Both have to live until the install
  // returns, or the connection would be refused and a different error reported.
  const auto first = testing::listenOnLoopback();
  const auto second = testing::listenOnLoopback();
  InstallOptions opts =
      options({{.sumsURL = first.url("/SHA256SUMS"), .archiveBase = first.url()},
               {.sumsURL = second.url("/SHA256SUMS"), .archiveBase = second.url()}});
  // At 200ms for each of the two sources, the whole call takes about 0.4 s.
  opts.client = runtimeDownloadClient({}).withResponseHeaderTimeout(200ms);
  auto result = installPiRuntimeIfMissing(opts);
  ASSERT_FALSE(result);
  // Both lines name the checksum list: a source whose list never arrives is given up before its
  // archive is asked for.
  EXPECT_EQ(result.error().message(), "download " + kName + ": GET \"" + first.url("/SHA256SUMS") +
                                          "\": timeout awaiting response headers\nGET \"" +
                                          second.url("/SHA256SUMS") +
                                          "\": timeout awaiting response headers");
  EXPECT_FALSE(hasPinnedPiRuntime(config::LauncherLayout(home_.path())));
}

// A release host that answers at once and then sends a byte now and then
// costs each source the low-speed time, not the client's whole 600 s; the
// error names each download and says it stalled.
TEST_F(EnsureTest, TricklingSourcesEachEndAtTheLowSpeedTimeOut) {
  // The real limits are checked before the test puts a shorter time in their place.
  EXPECT_EQ(runtimeDownloadClient({}).lowSpeedLimit().bytesPerSecond, 1024u);
  EXPECT_EQ(runtimeDownloadClient({}).lowSpeedLimit().time, 30s);
  const std::string archive = makeTarGz(fakePiTree());
  ReleaseHost second{kName};
  for (ReleaseHost* host : {&host_, &second}) {
    host->publish("/r", archive);
    // Only the archive trickles; the list published above still arrives normally. A byte every
    // 20ms is about 50 a second, far below 1024, yet the headers have come, so the header time-out
    // cannot end this.
    host->answer("/r/bin/" + kName, {.contentType = "application/gzip", .trickle = 20ms});
  }
  InstallOptions opts = options({host_.source("/r"), second.source("/r")});
  opts.client =
      runtimeDownloadClient({}).withLowSpeedLimit({.bytesPerSecond = 1024, .time = 300ms});
  auto result = installPiRuntimeIfMissing(opts);
  ASSERT_FALSE(result);
  const std::string stalled = "the download stalled: less than 1024 bytes a second for 300ms";
  // Each line starts with "read", the mark of a download that broke off in its body and not before
  // it.
  EXPECT_EQ(result.error().message(), "download " + kName + ": read " +
                                          host_.url("/r/bin/" + kName) + ": GET \"" +
                                          host_.url("/r/bin/" + kName) + "\": " + stalled +
                                          "\nread " + second.url("/r/bin/" + kName) + ": GET \"" +
                                          second.url("/r/bin/" + kName) + "\": " + stalled);
  // One request for each host: a stalled source is left for the next and not tried again.
  EXPECT_EQ(host_.downloads("/r"), 1u);
  EXPECT_EQ(second.downloads("/r"), 1u);
  EXPECT_FALSE(hasPinnedPiRuntime(config::LauncherLayout(home_.path())));
}

// Another install holding the lock is waited for, at most for the wait the
// options give: past it the install fails without a request; a lock let go
// meanwhile is taken and the install goes on.
TEST_F(EnsureTest, InstallLockWaitTimesOutWhileAnotherInstallHoldsIt) {
  host_.publish("/good", makeTarGz(fakePiTree()));
  // The lock file lives in the launcher home, which does not exist yet and has to be made before
  // the file can be opened.
  ASSERT_TRUE(makeDirs(home_.file(".tarnline"), 0700));
  auto held = openLockFile(config::LauncherLayout(home_.path()).piInstallLock(), 0600);
  ASSERT_TRUE(held);
  // value_or(false) treats an error like a lock not gained, so the test goes on only when it truly
  // holds the lock.
  ASSERT_TRUE(tryLockFile(held->get(), config::LauncherLayout(home_.path()).piInstallLock())
                  .value_or(false));

  int told = 0;
  InstallOptions opts = options({host_.source("/good")});
  opts.lockWait = 200ms;
  opts.waitingForOtherInstall = [&] { ++told; };
  auto refused = installPiRuntimeIfMissing(opts);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "lock Pi runtime install: another tl is still installing Pi (waited 200ms for " +
                config::LauncherLayout(home_.path()).piInstallLock() + ")");
  // The notice comes once for the whole wait, not on each new attempt at the lock.
  EXPECT_EQ(told, 1);
  EXPECT_TRUE(host_.requests().empty());
  EXPECT_FALSE(hasPinnedPiRuntime(config::LauncherLayout(home_.path())));

  // The other install ends while this one waits.
  opts.lockWait = std::chrono::minutes(10);
  // Uses the notice itself to end the other install: assigning an empty UniqueFd closes the
  // descriptor and so releases the lock while the call is already waiting. The ten minutes are
  // only an upper bound and are not spent.
  opts.waitingForOtherInstall = [&] { *held = UniqueFd(); };
  auto installed = installPiRuntimeIfMissing(opts);
  ASSERT_TRUE(installed) << installed.error().message();
  // True, because the other holder installed nothing and the work was still to be done once the
  // lock was gained.
  EXPECT_TRUE(*installed);
  EXPECT_TRUE(hasPinnedPiRuntime(config::LauncherLayout(home_.path())));
}

// A kill in the middle of an install leaves its staging folder, and one in
// the swap window also the previous tree under its backup name with no tree
// in place. The next run puts a complete backup back (no download needed),
// and removes every other leftover, even when the tree is in place.
TEST_F(EnsureTest, ClearsWhatAKilledInstallLeft) {
  // The host could deliver a good tree at any time, so the empty request list below proves that
  // the backup was used.
  host_.publish("/good", makeTarGz(fakePiTree()));
  // Calls install() directly, which needs no host and leaves the request count at zero.
  ASSERT_TRUE(
      install(config::LauncherLayout(home_.path()), archiveFile(makeTarGz(fakePiTree())).get()));
  // A file no archive holds: it tells the previous tree, put back, from a newly installed one.
  home_.write(".tarnline/runtime/pi/marker", "previous");
  // The swap window: the tree moved aside, a stage half-written.
  ASSERT_TRUE(
      renamePath(home_.file(".tarnline/runtime/pi"), home_.file(".tarnline/runtime/.pi-backup-1")));
  home_.write(".tarnline/runtime/.pi-stage-2/node_modules/half", "x");
  // This backup holds no complete tree, so it has to be removed and must not be taken for the one
  // worth restoring.
  home_.write(".tarnline/runtime/.pi-backup-3/node_modules/stale", "x");
  // A download killed between making its file and unlinking it.
  home_.write(".tarnline/.pi-download-5", "part of an archive", 0600);

  auto restored = installPiRuntimeIfMissing(options({host_.source("/good")}));
  ASSERT_TRUE(restored) << restored.error().message();
  // Putting a backup back counts as already installed, so the result is false.
  EXPECT_FALSE(*restored);
  EXPECT_TRUE(host_.requests().empty());
  EXPECT_EQ(home_.read(".tarnline/runtime/pi/marker"), "previous");
  EXPECT_EQ(home_.list(".tarnline/runtime"), std::vector<std::string>{"pi"});
  EXPECT_FALSE(pathExists(home_.file(".tarnline/.pi-download-5")));

  // A tree in place with a stage or a download file beside it: they go,
  // nothing is fetched.
  home_.write(".tarnline/runtime/.pi-stage-4/x", "x");
  // The tree is in place this time, so a quick return for a complete tree must still come with the
  // cleaning.
  auto tidied = installPiRuntimeIfMissing(options({host_.source("/good")}));
  ASSERT_TRUE(tidied);
  EXPECT_FALSE(*tidied);
  EXPECT_EQ(home_.list(".tarnline/runtime"), std::vector<std::string>{"pi"});
  // The download file gets a run of its own, without a staging folder beside it, which shows that
  // it is enough by itself to start the cleaning.
  home_.write(".tarnline/.pi-download-6", "x", 0600);
  ASSERT_TRUE(installPiRuntimeIfMissing(options({host_.source("/good")})));
  EXPECT_FALSE(pathExists(home_.file(".tarnline/.pi-download-6")));
  EXPECT_TRUE(host_.requests().empty());
}

TEST(InstallSwapTest, ReplacesAStaleTreeWhole) {
  ScratchDir home;
  // An older version makes this a tree that exists but does not count as the pinned one.
  home.write(".tarnline/runtime/pi/node_modules/@earendil-works/pi-coding-agent/package.json",
             "{\"version\": \"0.80.0\"}");
  home.write(".tarnline/runtime/pi/leftover", "stale");
  EXPECT_FALSE(hasPinnedPiRuntime(config::LauncherLayout(home.path())));
  ASSERT_TRUE(
      install(config::LauncherLayout(home.path()), archiveFile(makeTarGz(fakePiTree())).get()));
  EXPECT_TRUE(hasPinnedPiRuntime(config::LauncherLayout(home.path())));
  // The new tree takes the old one's place and is not unpacked over it, or this file would have
  // survived.
  EXPECT_FALSE(pathExists(home.file(".tarnline/runtime/pi/leftover")));
  EXPECT_EQ(home.list(".tarnline/runtime"), std::vector<std::string>{"pi"});
}

TEST(InstallSwapTest, DropsTheCompileCacheOfTheOldTree) {
  ScratchDir home;
  // The first install gives the second one a tree to replace.
  ASSERT_TRUE(
      install(config::LauncherLayout(home.path()), archiveFile(makeTarGz(fakePiTree())).get()));
  home.write(".tarnline/cache/node-compile/v22.24.0-x64-1-0/entry", "old code");
  home.write(".tarnline/cache/other", "kept");
  // The same archive again: the compile cache goes with each swap, even if the version does not
  // change, since its entries were made from the files replaced.
  ASSERT_TRUE(
      install(config::LauncherLayout(home.path()), archiveFile(makeTarGz(fakePiTree())).get()));
  EXPECT_FALSE(pathExists(home.file(".tarnline/cache/node-compile")));
  // Only node-compile is dropped; its neighbours in the cache folder stay.
  EXPECT_EQ(home.read(".tarnline/cache/other"), "kept");
}

TEST(TreeCompleteTest, ADeclaredBundleMustBeThere) {
  ScratchDir root;
  const std::string package = testing::kPiPackage;
  // The entry point is present and executable in all rows, so only the declared bundle can make
  // the tree incomplete.
  root.write(package + "/dist/cli.js", "x", 0755);
  struct Case {
    std::string name;
    std::string manifest;
    std::string want;  // empty: complete
  };
  // Declaring no bundle is fine; a declared one has to be a regular file inside the package.
  // dist/cli.js may itself be the bundle, as the second row shows.
  const std::vector<Case> cases = {
      {"none declared", R"({"version": "0.87.1"})", ""},
      {"declared and there", R"({"version": "0.87.1", "bin": {"pi": "dist/cli.js"}})", ""},
      {"declared, missing", R"({"version": "0.87.1", "bin": {"pi": "dist/bundle/cli.js"}})",
       "Pi bundle: lstat " + root.file(package + "/dist/bundle/cli.js") +
           ": no such file or directory"},
      {"declared outside", R"({"version": "0.87.1", "bin": {"pi": "../x.js"}})",
       "Pi bundle: " + root.file(package + "/package.json") +
           ": bin.pi leaves the package: ../x.js"},
      {"a folder", R"({"version": "0.87.1", "bin": {"pi": "dist"}})",
       "Pi bundle is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    root.write(package + "/package.json", c.manifest);
    auto complete = treeComplete(root.path(), "linux");
    // Success becomes the empty text, so one comparison covers both outcomes.
    EXPECT_EQ(complete ? std::string() : complete.error().message(), c.want);
  }
}

// The platform is an argument, so the Windows rules can be checked on any system. There the
// execute bit is not asked for, and node_modules/.bin/pi.cmd has to exist instead.
TEST(TreeCompleteTest, WindowsNeedsTheLauncherScript) {
  ScratchDir root;
  ASSERT_TRUE(makeDirs(root.path(), 0700));
  const std::string package = testing::kPiPackage;
  root.write(package + "/package.json", "{\"version\": \"0.87.1\"}");
  // Mode 0644 makes the same tree fail for linux at the entry point, while for windows the check
  // passes on to the launcher script.
  root.write(package + "/dist/cli.js", "x", 0644);
  EXPECT_EQ(treeComplete(root.path(), "linux").error().message(),
            "Pi entrypoint is not executable");
  auto windows = treeComplete(root.path(), "windows");
  ASSERT_FALSE(windows);
  EXPECT_TRUE(windows.error().message().starts_with("Pi launcher: lstat "))
      << windows.error().message();
  root.write("node_modules/.bin/pi.cmd", "@echo off");
  EXPECT_TRUE(treeComplete(root.path(), "windows"));

  // A version that is a number and not a text is reported in the same words as an absent
  // package.json.
  root.write(package + "/package.json", "{\"version\": 87}");
  EXPECT_EQ(treeComplete(root.path(), "linux").error().message(), "Pi package.json missing");
}

}  // namespace
}  // namespace tl::runtime
