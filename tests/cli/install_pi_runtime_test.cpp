// `tl install-pi-runtime` against a release host on 127.0.0.1.
#include <gtest/gtest.h>

#include "base/platform.h"
#include "runtime/runtime_install.h"
#include "support/pi_archive.h"
#include "support/pty.h"
#include "support/release_host.h"
#include "support/run_process.h"
#include "support/scratch_dir.h"

namespace tl {
namespace {

using testing::ProcessResult;
using testing::ScratchDir;

// Installs Pi with the built binary from a local release host and checks the messages, the exit
// status and what is on disk. SetUp publishes a small archive, tl() or a pseudo-terminal runs the
// command with that host in its environment, and hasPinnedPiRuntime then looks at the same home
// from the test process. Runs within a test share the home, so a second one meets what the first
// left.
class InstallPiRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override { host_.publish("/tl", testing::makeTarGz(testing::fakePiTree())); }
  std::map<std::string, std::string> env(const std::string& authHost) const {
    // After the release host tl goes on to the public mirror.
    return testing::withOutsideRequestsRefused({{"HOME", home_.path()},
                                                {"PATH", "/usr/bin:/bin"},
                                                {"TERM", "xterm"},
                                                {"TL_AUTH_HOST", authHost}});
  }
  ProcessResult tl(std::vector<std::string> args, const std::string& authHost) {
    args.insert(args.begin(), testing::tlBinary());
    return testing::runProcess(args, {.env = env(authHost)});
  }
  // Printed before the download starts, so failed installs show it as well.
  std::string installing() const {
    return "tl: installing Pi 0.87.1 into " + home_.file(".tarnline/runtime/pi") + " ...\n";
  }

  ScratchDir home_;
  testing::ReleaseHost host_;
};

TEST_F(InstallPiRuntimeTest, InstallsThePinOnceWithPlainLinesOffATerminal) {
  ProcessResult first = tl({"install-pi-runtime"}, host_.url());
  EXPECT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(first.out, "");
  EXPECT_EQ(first.err, installing() + "tl: Pi 0.87.1 installed.\n");
  EXPECT_TRUE(runtime::hasPinnedPiRuntime(config::LauncherLayout(home_.path())));

  ProcessResult second = tl({"install-pi-runtime"}, host_.url());
  EXPECT_EQ(second.exitCode, 0);
  // Silence is the sign that nothing was installed again, since an install prints its opening line
  // first.
  EXPECT_EQ(second.err, "");
}

TEST_F(InstallPiRuntimeTest, FailureIsToldAndEndsWithStatusOne) {
  // Nothing is published under this prefix. The checksum list is asked for first, so the 404 names
  // SHA256SUMS although the message speaks of the archive.
  ProcessResult r = tl({"install-pi-runtime"}, host_.url("/nowhere"));
  EXPECT_EQ(r.exitCode, 1);
  const std::string error = "download " +
                            runtime::piRuntimeArchiveName(platform::goos(), platform::goarch()) +
                            ": HTTP 404 from " + host_.url("/nowhere/tl/SHA256SUMS");
  // Compared as a prefix because more text may follow the first error, such as the outcome of the
  // refused mirror.
  EXPECT_TRUE(r.err.starts_with(installing() +
                                "tl: could not install Pi 0.87.1; nothing was "
                                "changed. Check the connection and run tl again.\n"
                                "    (" +
                                error))
      << r.err;
  // The same error appears twice: in brackets under the advice, and again on the closing line.
  EXPECT_NE(r.err.find("\nError: " + error), std::string::npos) << r.err;
  EXPECT_FALSE(runtime::hasPinnedPiRuntime(config::LauncherLayout(home_.path())));

  // The host is good this time, so the extra argument alone causes the failure, and the runtime
  // must still be absent.
  ProcessResult extra = tl({"install-pi-runtime", "now"}, host_.url());
  EXPECT_EQ(extra.exitCode, 1);
  EXPECT_FALSE(runtime::hasPinnedPiRuntime(config::LauncherLayout(home_.path())));
}

TEST_F(InstallPiRuntimeTest, ATerminalGetsATransientProgressLine) {
  testing::PtyProcess tl({testing::tlBinary(), "install-pi-runtime"}, env(host_.url()));
  ASSERT_TRUE(tl.waitFor("installed."));
  EXPECT_EQ(tl.wait(), 0);
  const std::string& screen = tl.output();
  // A carriage return and the erase sequence start each drawing of the line, so it is overwritten
  // in place. Searching for the byte count from here on ties it to the progress output.
  const size_t drawn = screen.find("\r\033[K  ");
  ASSERT_NE(drawn, std::string::npos) << screen;
  EXPECT_NE(screen.find(" B / ", drawn), std::string::npos) << screen;
  // The line is erased before the closing line is written over it.
  EXPECT_NE(screen.find("\r\033[Ktl: Pi 0.87.1 installed."), std::string::npos) << screen;
}

}  // namespace
}  // namespace tl
