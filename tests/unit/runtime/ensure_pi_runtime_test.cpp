/*
 * Runs ensurePiRuntime, and a real tl binary through ensurePiRuntimeWithNewBinary, against a
 * scratch home and a local release host. The tests compare the full text written for the user, the
 * tree left in the home and, where nothing should be downloaded, the requests the host saw.
 * In-process runs get their source through install(), which copies sources_ when called, so a test
 * that changes it must do so first. The child process gets its home and host from environment
 * variables instead.
 */
#include "runtime/ensure_pi_runtime.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/file_lock.h"
#include "base/files.h"
#include "base/platform.h"
#include "runtime/install_layout.h"
#include "support/pi_archive.h"
#include "support/release_host.h"
#include "support/run_process.h"
#include "support/scoped_env.h"
#include "support/scratch_dir.h"

namespace tl::runtime {
namespace {

using testing::ReleaseHost;
using testing::ScopedEnv;
using testing::ScratchDir;

// The home folder is a scratch folder and the release host a local server
// standing in for the configured identity service.
class EnsurePiRuntimeTest : public ::testing::Test {
 protected:
  // Two archives are published: one that installs under /tl, and one built as 0.88.0 under
  // /broken/tl, which does not match the 0.87.1 the tests expect.
  void SetUp() override {
    host_.publish("/tl", testing::makeTarGz(testing::fakePiTree()));
    host_.publish("/broken/tl", testing::makeTarGz(testing::fakePiTree("0.88.0")));
    // The new binary of ANewBinaryInstallsItsOwnPin reads its own settings.
    env_.set("TL_AUTH_HOST", host_.url());
    // Only the first source is kept, so a failed download has no second source to fall back on and
    // its error is the one reported.
    sources_ = sourcesFor(host_.url()).front();
  }
  PiRuntimeInstall install(ManagedNodeMachines managed = ManagedNodeMachines::Skip,
                           ProgressFn progress = {}) const {
    return {.sources = {sources_},
            .client = runtimeDownloadClient({}),
            .progress = std::move(progress),
            .managed = managed};
  }
  // This line is written before the lock is taken or anything is fetched, so the failure tests
  // expect it too. The version is spelled out here and in the tests' own strings, so a new pin
  // means changing them all.
  std::string installingLine() const {
    return "tl: installing Pi 0.87.1 into " + home_.file(".tarnline/runtime/pi") + " ...\n";
  }

  config::LauncherHome home() const { return config::resolveLauncherHome(home_.path()); }

  ScratchDir home_;
  ScopedEnv env_;
  ReleaseHost host_;
  Source sources_;
};

TEST_F(EnsurePiRuntimeTest, InstallsOnceWithItsLinesThenStaysQuiet) {
  // The configured identity service is the first source.
  EXPECT_EQ(sources_.sumsURL, host_.url("/tl/SHA256SUMS"));
  std::string out;
  std::vector<runtime::DownloadProgress> progress;
  auto result =
      ensurePiRuntime(home(), appendingTo(out),
                      install(ManagedNodeMachines::Skip,
                              [&](const runtime::DownloadProgress& p) { progress.push_back(p); }));
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(out, installingLine() + "tl: Pi 0.87.1 installed.\n");
  EXPECT_TRUE(hasPinnedPiRuntime(config::LauncherLayout(home_.path())));
  ASSERT_FALSE(progress.empty());
  EXPECT_TRUE(progress.back().done);

  std::string again;
  // The second run must find the pinned tree on disk and stop there: no text, and the same request
  // count as before.
  const size_t before = host_.requests().size();
  ASSERT_TRUE(ensurePiRuntime(home(), appendingTo(again), install()));
  EXPECT_EQ(again, "");
  EXPECT_EQ(host_.requests().size(), before);
}

TEST_F(EnsurePiRuntimeTest, AManagedNodeTreeHealthyOrNotIsLeftToTheInstaller) {
  // Either marker alone is enough to count as a managed Node tree: the node binary without a
  // manifest, or the manifest without a binary. With Skip the call still succeeds, but it writes
  // nothing and makes no pi folder.
  for (const char* marker :
       {".tarnline/runtime/node/bin/node", ".tarnline/runtime/manifest.json"}) {
    // Each marker gets its own home, so the second round cannot pass because of the first one's
    // file.
    ScratchDir other;
    other.write(marker, "x", 0755);
    std::string out;
    EXPECT_TRUE(
        ensurePiRuntime(config::resolveLauncherHome(other.path()), appendingTo(out), install()))
        << marker;
    EXPECT_EQ(out, "") << marker;
    EXPECT_FALSE(pathExists(other.file(".tarnline/runtime/pi"))) << marker;
  }
  EXPECT_TRUE(host_.requests().empty());
}

// The same markers as above, both present, but with Install the Pi tree is put in. The node file
// must still read "x" afterwards, which shows the install left its neighbour alone.
TEST_F(EnsurePiRuntimeTest, TheInstallerGetsThePiTreeBesideItsManagedNode) {
  home_.write(".tarnline/runtime/node/bin/node", "x", 0755);
  home_.write(".tarnline/runtime/manifest.json", "{}", 0644);
  std::string out;
  auto result = ensurePiRuntime(home(), appendingTo(out), install(ManagedNodeMachines::Install));
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(out, installingLine() + "tl: Pi 0.87.1 installed.\n");
  EXPECT_TRUE(hasPinnedPiRuntime(config::LauncherLayout(home_.path())));
  EXPECT_EQ(home_.read(".tarnline/runtime/node/bin/node"), "x");
}

TEST_F(EnsurePiRuntimeTest, AFailureIsToldAndReturned) {
  sources_.sumsURL = host_.url("/missing/SHA256SUMS");
  std::string out;
  auto result = ensurePiRuntime(home(), appendingTo(out), install());
  ASSERT_FALSE(result);
  // The archive name depends on the machine running the test, so it is built from the platform and
  // not written out. The same error text must come back in the result and appear in brackets in
  // the output.
  const std::string error = "download " +
                            piRuntimeArchiveName(platform::goos(), platform::goarch()) +
                            ": HTTP 404 from " + host_.url("/missing/SHA256SUMS");
  EXPECT_EQ(result.error().message(), error);
  EXPECT_EQ(out, installingLine() +
                     "tl: could not install Pi 0.87.1; nothing was changed. Check the "
                     "connection and run tl again.\n    (" +
                     error + ")\n");
}

// A stuck tl (or another user's in a shared home) holding the install
// lock: this one says what it waits for, and gives up when the wait is over.
TEST_F(EnsurePiRuntimeTest, InstallLockHeldElsewhereIsToldThenTimesOut) {
  ASSERT_TRUE(makeDirs(home_.file(".tarnline"), 0700));
  const std::string lock = config::LauncherLayout(home_.path()).piInstallLock();
  auto held = openLockFile(lock, 0600);
  ASSERT_TRUE(held);
  // An error and a lock already held both end up false here. The descriptor in held keeps the lock
  // until the test ends, and the lock has to shut out a second open within this same process,
  // where ensurePiRuntime runs.
  ASSERT_TRUE(tryLockFile(held->get(), lock).value_or(false));
  PiRuntimeInstall waiting = install();
  // The wait shows up in the expected text as "waited 100ms", so the two change together.
  waiting.lockWait = std::chrono::milliseconds(100);
  std::string out;
  ASSERT_FALSE(ensurePiRuntime(home(), appendingTo(out), waiting));
  EXPECT_EQ(out, installingLine() + "tl: another tl is installing Pi into " +
                     home_.file(".tarnline/runtime/pi") +
                     "; waiting for it ...\n"
                     "tl: could not install Pi 0.87.1; nothing was changed. Check the "
                     "connection and run tl again.\n    (lock Pi runtime install: another tl is "
                     "still installing Pi (waited 100ms for " +
                     lock + "))\n");
  // No request at all shows that the lock comes before any download.
  EXPECT_TRUE(host_.requests().empty());
}

// The new binary is the real tl: it finds its home in its environment.
TEST_F(EnsurePiRuntimeTest, ANewBinaryInstallsItsOwnPin) {
  env_.set("HOME", home_.path());
  ScratchDir outDir;
  const std::string log = outDir.file("out");
  // The descriptor is close-on-exec, so the child does not get it by plain inheritance; the call
  // has to hand it over as the child's output.
  UniqueFd fd(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  ASSERT_TRUE(fd.valid());
  auto result = ensurePiRuntimeWithNewBinary(testing::tlBinary(), fd.get());
  ASSERT_TRUE(result) << result.error().message();
  // The file is read before the second run, because that run is given the same descriptor.
  EXPECT_EQ(outDir.read("out"), installingLine() + "tl: Pi 0.87.1 installed.\n");
  EXPECT_TRUE(hasPinnedPiRuntime(config::LauncherLayout(home_.path())));

  // An archive that fails its test ends the child's install with status 1.
  ScratchDir otherHome;
  // A new home is needed, as the first one now holds the pinned tree and a run there would have
  // nothing to install.
  env_.set("HOME", otherHome.path());
  env_.set("TL_AUTH_HOST", host_.url("/broken"));
  auto failed = ensurePiRuntimeWithNewBinary(testing::tlBinary(), fd.get());
  ASSERT_FALSE(failed);
  // The error carries just the child's exit status, not the reason for the failure.
  EXPECT_EQ(failed.error().message(), "exit status 1");
}

}  // namespace
}  // namespace tl::runtime
