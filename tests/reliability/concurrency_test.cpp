// Eight launchers configuring Pi at once: each adds its own settings key and
// reconciles the extension and the web-search package. Every key must
// survive, and no staging name may stay behind. A lock held elsewhere makes
// the settings change give up after its wait with the waiting message.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>

#include <iostream>
#include <thread>

#include <gtest/gtest.h>

#include "base/json.h"
#include "piconfig/settings_lock.h"
#include "reliability/fault_run.h"
#include "reliability/pi_release_host.h"
#include "support/scoped_env.h"
#include "support/scratch_dir.h"

namespace tl::testing {
namespace {

TEST(Concurrency, EightLaunchersLoseNoKeyAndLeaveNoStaging) {
  preferMemoryScratch();
  constexpr int kProcesses = 8;
  constexpr int kRounds = 5;
  int lost = 0;
  int left = 0;
  int failures = 0;
  std::vector<std::string> findings;
  for (int round = 0; round < kRounds; ++round) {
    ScratchDir s;
    s.write(".pi/agent/settings.json", "{\"theme\": \"dark\", \"n\": 1.50}\n", 0600);
    std::vector<std::thread> launchers;
    std::vector<ProcessResult> results(kProcesses);
    for (int i = 0; i < kProcesses; ++i) {
      launchers.emplace_back([&, i] {
        results[i] = runProcess({TL_FAULT_HELPER, "reconcile", "key" + std::to_string(i)},
                                ProcessOptions{.env = plainEnvironment(s.path())});
      });
    }
    for (auto& t : launchers) t.join();
    for (int i = 0; i < kProcesses; ++i) {
      // Two launchers may race to create the missing extension file: the
      // loser is told the file exists, as a launch warning would say.
      if (results[i].exitCode != 0 && results[i].err.find("file exists") == std::string::npos) {
        ++failures;
        findings.push_back(results[i].err);
      }
    }
    auto text = readFile(s.file(".pi/agent/settings.json"));
    auto settings = text ? parseSingleJsonValue(*text) : Result<Json>(fail("unreadable"));
    ASSERT_TRUE(settings) << "settings unreadable after round " << round;
    for (int i = 0; i < kProcesses; ++i) {
      if (!settings->contains("key" + std::to_string(i))) ++lost;
    }
    if (!settings->contains("theme")) ++lost;
    if (text->find("1.50") == std::string::npos) findings.push_back("number literal changed");
    for (const auto& [path, state] : snapshotTree(s.path())) {
      const std::string name = baseName(path);
      if (name.starts_with(".settings.json.tmp-") || name.starts_with(".tarnline.ts.tmp-") ||
          name.starts_with(".pi-web-access-stage-") || name.starts_with(".pi-web-access-backup-")) {
        ++left;
        findings.push_back("left " + path);
      }
    }
  }
  std::cout << "concurrency: " << lost << " lost keys, " << left << " staging files left ("
            << kRounds << " rounds of " << kProcesses << " processes, " << failures
            << " unexpected failures)\n";
  std::string report;
  for (const auto& f : findings) report += "  " + f.substr(0, 300) + "\n";
  EXPECT_EQ(lost, 0) << report;
  EXPECT_EQ(left, 0) << report;
  EXPECT_EQ(failures, 0) << report;
}

TEST(Concurrency, AHeldLockMakesTheSettingsChangeGiveUpWithTheWaitingMessage) {
  ScratchDir s;
  s.write(".pi/agent/settings.json", "{}\n", 0600);
  const std::string settingsPath = s.file(".pi/agent/settings.json");
  auto lockPath = piconfig::piSettingsLockPath(config::resolveLauncherHome(s.path()), settingsPath);
  ASSERT_TRUE(lockPath) << lockPath.error().message();
  ASSERT_TRUE(makeDirs(dirName(*lockPath), 0700));
  const int fd = ::open(lockPath->c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);

  auto r = runProcess({TL_FAULT_HELPER, "settings-key", "blocked", "250"},
                      ProcessOptions{.env = plainEnvironment(s.path())});
  ::close(fd);
  EXPECT_NE(r.exitCode, 0);
  EXPECT_EQ(r.err, "another process is writing Pi settings (waited 250ms for " + *lockPath + ")\n");
  EXPECT_EQ(s.read(".pi/agent/settings.json"), "{}\n");
}

// Four real launchers installing the Pi runtime into one home at once: they
// take turns, the first installs, the others find the tree in place. Each
// further download would be an install that moved a fresh tree (perhaps one
// that Pi already runs from) aside and deleted it.
TEST(Concurrency, FourInstallsAtOnceInstallOnceAndLoseNoTree) {
  preferMemoryScratch();
  constexpr int kProcesses = 4;
  constexpr int kRounds = 3;
  constexpr int kFiles = 300;
  PiReleaseHost host(markedPiArchive("C", kFiles));
  int lostTrees = 0;
  int failures = 0;
  std::vector<std::string> findings;
  for (int round = 0; round < kRounds; ++round) {
    ScratchDir home;
    const int before = host.downloads();
    std::vector<std::thread> launchers;
    std::vector<ProcessResult> results(kProcesses);
    for (int i = 0; i < kProcesses; ++i) {
      launchers.emplace_back([&, i] { results[i] = host.install(home.path()); });
    }
    for (auto& t : launchers) t.join();
    for (const auto& r : results) {
      if (r.exitCode != 0) {
        ++failures;
        findings.push_back(r.err);
      }
    }
    lostTrees += host.downloads() - before - 1;
    const std::string runtime = home.file(".tarnline/runtime");
    if (listNames(runtime) != std::vector<std::string>{"pi"} ||
        !wholeMarkedTree(joinPath(runtime, "pi"), kFiles)) {
      findings.push_back("round " + std::to_string(round) + ": not exactly one whole tree");
    }
  }
  std::cout << "concurrent runtime installs: " << lostTrees << " lost trees (" << kRounds
            << " rounds of " << kProcesses << " processes, " << failures << " failures)\n";
  std::string report;
  for (const auto& f : findings) report += "  " + f.substr(0, 300) + "\n";
  EXPECT_EQ(lostTrees, 0) << report;
  EXPECT_EQ(failures, 0) << report;
  EXPECT_TRUE(findings.empty()) << report;
}

}  // namespace
}  // namespace tl::testing
