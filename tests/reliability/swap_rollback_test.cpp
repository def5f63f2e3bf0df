// The folder swaps of the runtime tree and the web-search package with their
// renames failed for real (through the preloaded library): the message names
// the step, the previous folder is back in place, and a backup is kept (and
// named) only when putting it back failed too. Ctrl+C in the middle of the
// package's dependency step leaves no staging folder, and a kill there leaves
// one that the next install clears.
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "reliability/fault_run.h"
#include "reliability/pi_release_host.h"
#include "support/exec_vectors.h"
#include "support/pi_archive.h"
#include "support/scratch_dir.h"

namespace tl::testing {
namespace {

const char* kPackage = ".pi/agent/tarnline/pi-web-access-0.13.0-tarn.1";

struct SwapTarget {
  std::string name;
  std::function<void(const ScratchDir&)> seed;  // the previous folder, holding "old-marker"
  std::function<std::vector<std::string>(const ScratchDir&)> argv;
  std::string folder;  // the swapped folder, below the scratch root
  std::string backupPrefix;
};

SwapTarget runtimeTarget() {
  return {"runtime",
          [](const ScratchDir& s) {
            auto oldTree = fakePiTree();
            oldTree.push_back({TarEntry::Kind::File, "old-marker", "old"});
            s.write("old.tar.gz", makeTarGz(oldTree));
            s.write("new.tar.gz", makeTarGz(fakePiTree()));
            auto r = runProcess({TL_FAULT_HELPER, "runtime", s.file("old.tar.gz")},
                                ProcessOptions{.env = plainEnvironment(s.path())});
            ASSERT_EQ(r.exitCode, 0) << r.err;
          },
          [](const ScratchDir& s) {
            return std::vector<std::string>{TL_FAULT_HELPER, "runtime", s.file("new.tar.gz")};
          },
          ".tarnline/runtime/pi", ".pi-backup-"};
}

SwapTarget webSearchTarget() {
  return {"web-search",
          [](const ScratchDir& s) {
            s.write(std::string(kPackage) + "/package.json",
                    R"({"name":"@tarnline/pi-web-access","version":"0.13.0-tarn.1",)"
                    R"("tarnlineFork":{"patch":"TL-10 managed tarn-codex seam v1"}})",
                    0600);
            s.write(std::string(kPackage) + "/old-marker", "old", 0600);
          },
          [](const ScratchDir&) {
            return std::vector<std::string>{TL_FAULT_HELPER, "web-search"};
          },
          kPackage, ".pi-web-access-backup-"};
}

struct RenameCase {
  SwapTarget target;
  int nth;  // which rename in the folder's parent fails
  bool sticky;
  std::string messageStart;
  bool rollbackFailed;
};

TEST(SwapRollback, FailedRenamesNameTheStepAndPutThePreviousFolderBack) {
  preferMemoryScratch();
  const std::vector<RenameCase> cases = {
      {runtimeTarget(), 1, false, "move aside the old Pi runtime: rename ", false},
      {runtimeTarget(), 2, false, "put Pi runtime in place: rename ", false},
      {runtimeTarget(), 2, true, "put Pi runtime in place: rename ", true},
      // The stand-in dependency step makes the package's first rename.
      {webSearchTarget(), 2, false, "stage prior managed web-search package: rename ", false},
      {webSearchTarget(), 3, false, "publish managed web-search package: rename ", false},
      {webSearchTarget(), 3, true, "publish managed web-search package: rename ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target.name + " rename #" + std::to_string(c.nth) +
                 (c.sticky ? " (sticky)" : ""));
    ScratchDir s;
    ASSERT_NO_FATAL_FAILURE(c.target.seed(s));
    const std::string folder = s.file(c.target.folder);
    const std::string parent = dirName(folder);
    auto run = runFaulted(c.target.argv(s), faultEnvironment(s.path(), {"rename", "EIO", c.sticky},
                                                             c.nth, parent, s.file("fault.log")));
    ASSERT_TRUE(run.fired);
    ASSERT_NE(run.result.exitCode, 0);
    const std::string& err = run.result.err;
    EXPECT_TRUE(err.starts_with(c.messageStart)) << err;
    const auto backups = namesWithPrefix(parent, listNames(parent), {c.target.backupPrefix});
    if (c.rollbackFailed) {
      EXPECT_NE(err.find(" (rollback failed: rename "), std::string::npos) << err;
      ASSERT_EQ(backups.size(), 1u);
      EXPECT_NE(err.find(baseName(backups[0])), std::string::npos) << err;
      EXPECT_EQ(readFile(joinPath(backups[0], "old-marker")).value_or(""), "old");
    } else {
      EXPECT_EQ(err.find("rollback failed"), std::string::npos) << err;
      EXPECT_EQ(readFile(joinPath(folder, "old-marker")).value_or(""), "old");
      EXPECT_EQ(listNames(parent), std::vector<std::string>{baseName(folder)});
    }
  }
}

// Starts the program in a process group of its own, waits for its "ready"
// line, sends `signal` and waits for the program to end. SIGINT goes to the
// whole group, as a terminal's Ctrl+C does, so the program's children end
// with it; any other signal goes to the program alone, as `kill PID` does,
// so it must hold the signal until its child has ended and then unwind.
void signalWhenReady(const std::vector<std::string>& argv,
                     const std::map<std::string, std::string>& env, int signal,
                     UniqueFd release = UniqueFd()) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const ExecVectors program(argv, env);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::dup2(fds[1], 1);
    program.exec();
  }
  ::setpgid(pid, pid);
  ::close(fds[1]);
  std::string seen;
  char buf[64];
  ssize_t n = 0;
  while (seen.find("ready\n") == std::string::npos && (n = ::read(fds[0], buf, sizeof buf)) > 0) {
    seen.append(buf, static_cast<size_t>(n));
  }
  ::kill(signal == SIGINT ? -pid : pid, signal);
  // The last writer gone, a step still reading from the FIFO ends.
  release = UniqueFd();
  const int status = reap(pid);
  ::close(fds[0]);
  ASSERT_NE(seen.find("ready\n"), std::string::npos) << "the helper never reached the step";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;
}

TEST(SwapRollback, InterruptedWebSearchDependencyStepLeavesNoStaging) {
  preferMemoryScratch();
  int interruptedLeft = 0;
  int killedLeftAfterNext = 0;
  for (const int signal : {SIGINT, SIGTERM, SIGKILL}) {
    SCOPED_TRACE(strsignal(signal));
    ScratchDir s;
    const std::string parent = dirName(s.file(kPackage));
    // The dependency step reads from a FIFO that this test holds open (so the
    // step's open never waits) and closes once the signal is sent.
    const std::string release = s.file("release");
    ASSERT_EQ(::mkfifo(release.c_str(), 0600), 0);
    UniqueFd writer(::open(release.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(writer.valid());
    ASSERT_NO_FATAL_FAILURE(signalWhenReady({TL_FAULT_HELPER, "web-search-slow", release},
                                            plainEnvironment(s.path()), signal, std::move(writer)));
    const auto stages = namesWithPrefix(parent, listNames(parent), {".pi-web-access-stage-"});
    if (signal != SIGKILL) {
      interruptedLeft += static_cast<int>(stages.size());
      continue;
    }
    EXPECT_EQ(stages.size(), 1u) << "a kill leaves its stage for the next install to clear";
    auto next = runProcess({TL_FAULT_HELPER, "web-search"},
                           ProcessOptions{.env = plainEnvironment(s.path())});
    EXPECT_EQ(next.exitCode, 0) << next.err;
    killedLeftAfterNext +=
        static_cast<int>(namesWithPrefix(parent, listNames(parent), {".pi-web-access-"}).size());
  }
  std::cout << "web-search install interrupted in its dependency step: " << interruptedLeft
            << " staging folders left by SIGINT and SIGTERM, " << killedLeftAfterNext
            << " left after a kill and the next install\n";
  EXPECT_EQ(interruptedLeft, 0);
  EXPECT_EQ(killedLeftAfterNext, 0);
}

}  // namespace
}  // namespace tl::testing
