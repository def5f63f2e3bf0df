// kill -9 at random moments of real processes that replace files over and
// over: whatever the moment, the file must hold one complete version. The
// only exception is the one the credential store names: between parking the
// previous token under its backup name and the rename of the new one, the
// token file is missing and the backup holds the previous token.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <iostream>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "base/json.h"
#include "reliability/fault_run.h"
#include "reliability/pi_release_host.h"
#include "support/http_server.h"
#include "support/open_files.h"
#include "support/pi_archive.h"
#include "support/scratch_dir.h"

namespace tl::testing {
namespace {

// Bounded in count and in time, whichever ends first.
constexpr int kRuns = 150;
constexpr auto kTimeBudget = std::chrono::seconds(60);

struct CrashTally {
  int kills = 0;
  int badStates = 0;
  int inNamedWindow = 0;
  std::vector<std::string> findings;
  void finding(std::string text) {
    ++badStates;
    if (findings.size() < 10) findings.push_back(std::move(text));
  }
  std::string report() const {
    std::string out;
    for (const auto& f : findings) out += "  " + f + "\n";
    return out;
  }
};

// One round: the helper's loop to start in a fresh scratch folder, and what
// to look at once it is killed.
struct CrashRound {
  std::vector<std::string> args;
  std::string home;
  std::function<void(CrashTally&)> check;
};

struct CrashLoop {
  std::string doing;  // what the helper never started doing, should it not get ready
  int runs = kRuns;
  int maxDelayUS = 3000;
};

using PrepareRound = std::function<void(const ScratchDir&, CrashRound&)>;

// Seeds a scratch folder with `prepare`, starts the helper, kills it at a
// random moment after its first rounds, and checks what it left; `runs`
// times, bounded by the time budget.
void killSome(const CrashLoop& loop, int runs, const PrepareRound& prepare, CrashTally& tally) {
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> delayUS(0, loop.maxDelayUS);
  // Each round's loop runs in a child forked from one started helper.
  HelperServer helper(plainEnvironment("/"));
  const auto started = std::chrono::steady_clock::now();
  for (int run = 0; run < runs && std::chrono::steady_clock::now() - started < kTimeBudget; ++run) {
    ScratchDir scratch;
    CrashRound round;
    ASSERT_NO_FATAL_FAILURE(prepare(scratch, round));
    const pid_t pid = helper.start(round.args, {{"HOME", round.home}}, scratch.file("stderr"));
    // The limit only guards against a hung helper.
    const auto ready = helper.nextLine(std::chrono::seconds(60));
    ASSERT_EQ(ready, "ready") << "the helper did not start " << loop.doing << ": "
                              << scratch.read("stderr");
    std::this_thread::sleep_for(std::chrono::microseconds(delayUS(rng)));
    ::kill(pid, SIGKILL);
    ASSERT_EQ(helper.finish(), -1) << "the helper ended before it was killed";
    ++tally.kills;
    round.check(tally);
  }
}

// The loop's runs shared by two helpers at once, each killing its own
// children: the rounds are independent of each other.
void killRepeatedly(const CrashLoop& loop, const PrepareRound& prepare, CrashTally& tally) {
  CrashTally other;
  std::thread second([&] { killSome(loop, loop.runs / 2, prepare, other); });
  killSome(loop, loop.runs - loop.runs / 2, prepare, tally);
  second.join();
  tally.kills += other.kills;
  tally.badStates += other.badStates;
  tally.inNamedWindow += other.inNamedWindow;
  for (auto& f : other.findings) {
    if (tally.findings.size() < 10) tally.findings.push_back(std::move(f));
  }
}

TEST(Crash, TokenSaveKilledAnywhereLeavesAWholeToken) {
  preferMemoryScratch();
  const std::string a = "token-A-" + std::string(40, 'a');
  const std::string b = "token-B-" + std::string(4000, 'b');
  CrashTally tally;
  ASSERT_NO_FATAL_FAILURE(killRepeatedly(
      {.doing = "saving"},
      [&](const ScratchDir& home, CrashRound& round) {
        const std::string dir = home.file(".tarnline");
        const std::string token = joinPath(dir, "token");
        ASSERT_TRUE(makeDirs(dir, 0700));
        home.write(".tarnline/token", a, 0600);
        round.args = {"save-loop", a, b};
        round.home = home.path();
        round.check = [&, dir, token](CrashTally& tally) {
          const auto now = readIfPresent(token);
          if (now == a || now == b) return;
          if (!now) {
            bool parked = false;
            for (const auto& name : listNames(dir)) {
              if (!name.starts_with(".token-backup-")) continue;
              const auto kept = readIfPresent(joinPath(dir, name));
              parked = parked || kept == a || kept == b;
            }
            if (parked) {
              ++tally.inNamedWindow;
            } else {
              tally.finding("token missing and no backup holds a previous token");
            }
          } else {
            tally.finding("token torn: " + std::to_string(now->size()) + " bytes");
          }
        };
      },
      tally));
  std::cout << "token save: " << tally.badStates
            << " states where the file is torn, empty or missing when it existed before, except "
               "the named window ("
            << tally.kills << " kills, " << tally.inNamedWindow
            << " in the window between parking the old token and the rename)\n";
  EXPECT_EQ(tally.badStates, 0) << tally.report();
  EXPECT_GT(tally.kills, 10);
}

TEST(Crash, SelfUpdateSwapKilledAnywhereLeavesAWholeBinary) {
  preferMemoryScratch();
  const std::string a(64 * 1024, 'a');
  const std::string b = std::string(300 * 1024, 'b') + "end";
  CrashTally tally;
  ASSERT_NO_FATAL_FAILURE(killRepeatedly(
      {.doing = "swapping"},
      [&](const ScratchDir& scratch, CrashRound& round) {
        const std::string dest = scratch.write("bin/tl", a, 0755);
        const std::string file_a = scratch.write("releases/a", a);
        const std::string file_b = scratch.write("releases/b", b);
        round.args = {"swap-loop", dest, file_a, file_b};
        round.home = scratch.path();
        round.check = [&, dest](CrashTally& tally) {
          const auto now = readIfPresent(dest);
          auto st = lstatPath(dest);
          if (!now) {
            tally.finding("binary missing");
          } else if (*now != a && *now != b) {
            tally.finding("binary torn: " + std::to_string(now->size()) + " bytes");
          } else if (!st || (st->st_mode & 0777) != 0755) {
            tally.finding("binary lost its mode 0755");
          }
        };
      },
      tally));
  std::cout << "self-update swap: " << tally.badStates
            << " states where the file is torn, empty or missing (" << tally.kills << " kills)\n";
  EXPECT_EQ(tally.badStates, 0) << tally.report();
  EXPECT_GT(tally.kills, 10);
}

TEST(Crash, SettingsWriteKilledAnywhereLeavesAWholeFile) {
  preferMemoryScratch();
  CrashTally tally;
  ASSERT_NO_FATAL_FAILURE(killRepeatedly(
      {.doing = "writing"},
      [](const ScratchDir& home, CrashRound& round) {
        const std::string settings =
            home.write(".pi/agent/settings.json", "{\"keep\": 1.50, \"round\": \"seed\"}\n", 0600);
        round.args = {"settings-loop"};
        round.home = home.path();
        round.check = [settings](CrashTally& tally) {
          const auto now = readIfPresent(settings);
          if (!now) {
            tally.finding("settings missing");
            return;
          }
          auto parsed = parseSingleJsonValue(*now);
          if (!parsed || !parsed->is_object() || !parsed->contains("round") ||
              now->find("1.50") == std::string::npos) {
            tally.finding("settings torn: " + std::to_string(now->size()) + " bytes");
          }
        };
      },
      tally));
  std::cout << "settings write: " << tally.badStates
            << " states where the file is torn, empty or missing (" << tally.kills << " kills)\n";
  EXPECT_EQ(tally.badStates, 0) << tally.report();
  EXPECT_GT(tally.kills, 10);
}

// The runtime swap moves the old tree aside before renaming the new one in;
// a kill between the two leaves no tree and the old one under its backup
// name, the same kind of window as the token's.
TEST(Crash, RuntimeInstallKilledAnywhereLeavesAWholeTree) {
  preferMemoryScratch();
  CrashTally tally;
  auto tree = [](const std::string& marker) {
    auto entries = fakePiTree();
    entries.push_back({TarEntry::Kind::File, "marker", marker});
    for (int i = 0; i < 200; ++i) {
      entries.push_back({TarEntry::Kind::File, "node_modules/filler/" + std::to_string(i), marker});
    }
    return makeTarGz(entries);
  };
  const std::string archiveA = tree("A");
  const std::string archiveB = tree("B");
  auto whole = [](const std::string& root) {
    const auto marker = readIfPresent(joinPath(root, "marker"));
    if (marker != "A" && marker != "B") return false;
    for (int i = 0; i < 200; ++i) {
      if (readIfPresent(joinPath(root, "node_modules/filler/" + std::to_string(i))) != marker) {
        return false;
      }
    }
    return true;
  };
  ASSERT_NO_FATAL_FAILURE(killRepeatedly(
      {.doing = "installing", .runs = kRuns / 3, .maxDelayUS = 20000},
      [&](const ScratchDir& scratch, CrashRound& round) {
        const std::string a = scratch.write("a.tar.gz", archiveA);
        const std::string b = scratch.write("b.tar.gz", archiveB);
        const std::string home = scratch.file("home");
        ASSERT_TRUE(makeDirs(home, 0700));
        round.args = {"runtime-loop", a, b};
        round.home = home;
        round.check = [&whole, runtime = joinPath(home, ".tarnline/runtime")](CrashTally& tally) {
          if (pathExists(joinPath(runtime, "pi"))) {
            if (!whole(joinPath(runtime, "pi"))) tally.finding("runtime tree torn");
            return;
          }
          bool parked = false;
          for (const auto& name : listNames(runtime)) {
            if (name.starts_with(".pi-backup-") && whole(joinPath(runtime, name))) parked = true;
          }
          if (parked) {
            ++tally.inNamedWindow;
          } else {
            tally.finding("runtime tree missing and no backup holds a whole one");
          }
        };
      },
      tally));
  std::cout << "runtime install: " << tally.badStates
            << " states where the tree is torn or missing when it existed before (" << tally.kills
            << " kills, " << tally.inNamedWindow
            << " in the window between moving the old tree aside and the rename)\n";
  EXPECT_EQ(tally.badStates, 0) << tally.report();
  EXPECT_GT(tally.kills, 5);
}

// The real tl installing Pi from a release host on 127.0.0.1, killed at a
// random moment with SIGKILL or with Ctrl+C's SIGINT, and then run once more:
// after that run exactly one complete tree is in place and nothing else lies
// beside it. Ctrl+C alone must not leave a staging folder even before then.
// Each signal in each half of the install's time is a test of its own, so
// that the four run side by side.
enum class InstallHalf { First, Second };

void killRealInstalls(int signal, InstallHalf half) {
  preferMemoryScratch();
  constexpr int kFiles = 1500;
  constexpr int kRounds = 10;
  PiReleaseHost host(markedPiArchive("M", kFiles));
  // How long a whole install takes here: the kills fall inside it.
  auto cleanDuration = std::chrono::microseconds(0);
  {
    ScratchDir home;
    const auto started = std::chrono::steady_clock::now();
    const auto r = host.install(home.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    cleanDuration = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - started);
  }
  const long middle = cleanDuration.count() / 2;
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<long> delayUS(
      half == InstallHalf::First ? 0 : middle,
      half == InstallHalf::First ? middle : cleanDuration.count());
  int signalled = 0;
  int leftByInterrupt = 0;
  int leftovers = 0;
  int notWhole = 0;
  std::vector<std::string> findings;
  const auto started = std::chrono::steady_clock::now();
  for (int run = 0; run < kRounds && std::chrono::steady_clock::now() - started < kTimeBudget;
       ++run) {
    ScratchDir home;
    const std::string runtime = home.file(".tarnline/runtime");
    const pid_t pid = host.startInstall(home.path());
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(delayUS(rng)));
    ::kill(pid, signal);
    reap(pid);
    ++signalled;
    if (signal == SIGINT) {
      for (const auto& name : listNames(runtime)) {
        if (name.starts_with(".pi-stage-")) {
          ++leftByInterrupt;
          findings.push_back("Ctrl+C left " + name);
        }
      }
    }
    const auto next = host.install(home.path());
    if (next.exitCode != 0) findings.push_back("the next run failed: " + next.err);
    const auto names = listNames(runtime);
    if (names != std::vector<std::string>{"pi"}) {
      leftovers += static_cast<int>(names.size()) - 1;
      std::string listed;
      for (const auto& n : names) listed += " " + n;
      findings.push_back("after the next run the runtime folder holds" + listed);
    }
    if (!wholeMarkedTree(joinPath(runtime, "pi"), kFiles)) {
      ++notWhole;
      findings.push_back("the tree is not whole after the next run");
    }
  }
  std::cout << "runtime installs of the real tl " << (signal == SIGKILL ? "killed" : "interrupted")
            << " in the " << (half == InstallHalf::First ? "first" : "second")
            << " half of the install: " << leftovers << " leftovers and " << notWhole
            << " torn or missing trees after the next run; " << leftByInterrupt
            << " staging folders left by Ctrl+C (" << signalled << " signals, clean install "
            << cleanDuration.count() / 1000 << " ms)\n";
  std::string report;
  for (size_t i = 0; i < findings.size() && i < 10; ++i) report += "  " + findings[i] + "\n";
  EXPECT_EQ(leftovers, 0) << report;
  EXPECT_EQ(notWhole, 0) << report;
  EXPECT_EQ(leftByInterrupt, 0) << report;
  EXPECT_TRUE(findings.empty()) << report;
  EXPECT_GT(signalled, 5);
}

// The real tl killed with half the archive on its disk: the file it was
// writing goes with the process, nothing of the download is left under the
// launcher home, and the next run installs the tree.
TEST(Crash, RealTlKilledMidDownloadLeavesNothingTheNextRunTripsOver) {
  constexpr int kFiles = 200;
  // Bytes that gzip cannot shrink, so that half the archive is a lot of bytes.
  std::mt19937 noise(11);
  std::string filler(4 << 20, '\0');
  for (auto& c : filler) c = static_cast<char>(noise());
  auto entries = fakePiTree();
  entries.push_back({TarEntry::Kind::File, "marker", "M"});
  entries.push_back({TarEntry::Kind::File, "node_modules/noise", filler});
  for (int i = 0; i < kFiles; ++i) {
    entries.push_back({TarEntry::Kind::File, "node_modules/filler/" + std::to_string(i), "M"});
  }
  const std::string archive = makeTarGz(entries);
  const std::string name = runtime::piRuntimeArchiveName(platform::goos(), platform::goarch());
  const size_t half = archive.size() / 2;

  // The first request for the archive sends half of it and then waits for
  // the end of the test; later ones get it whole.
  std::promise<void> endStall;
  const std::shared_future<void> stallEnds = endStall.get_future().share();
  std::atomic<bool> stalled = false;
  TestHttpServer server;
  server.server().Get("/tl/SHA256SUMS", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(sha256Hex(archive).value() + "  " + name + "\n", "text/plain");
  });
  server.server().Get("/tl/bin/" + name, [&](const httplib::Request&, httplib::Response& res) {
    const bool stall = !stalled.exchange(true);
    res.set_content_provider(archive.size(), "application/gzip",
                             [&, stall](size_t offset, size_t length, httplib::DataSink& sink) {
                               if (stall && offset >= half) {
                                 stallEnds.wait();
                                 return false;
                               }
                               const size_t end =
                                   stall ? std::min(offset + length, half) : offset + length;
                               return sink.write(archive.data() + offset, end - offset);
                             });
  });
  server.start();
  struct EndStall {
    std::promise<void>& promise;
    ~EndStall() { promise.set_value(); }
  } endStallFirst{endStall};

  ScratchDir home;
  const std::map<std::string, std::string> env = {{"HOME", home.path()},
                                                  {"PATH", "/usr/bin:/bin"},
                                                  {"TL_AUTH_HOST", server.url()},
                                                  {"ASAN_OPTIONS", "detect_leaks=0"}};
  const ExecVectors program({tlBinary(), "install-pi-runtime"}, env);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 1);
    ::dup2(null, 2);
    program.exec();
  }
  // Until the half that was sent is on disk; the limit only guards against
  // a hung install.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto halfWritten = [&] {
    for (const auto& file : openFilesNamed(".pi-download-", pid)) {
      if (static_cast<size_t>(file.status.st_size) >= half) return true;
    }
    return false;
  };
  while (!halfWritten() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(halfWritten()) << "the install never had half the archive on disk";
  ::kill(pid, SIGKILL);
  reap(pid);

  for (const auto& entry : listNames(home.file(".tarnline"))) {
    EXPECT_FALSE(entry.starts_with(".pi-download-")) << entry;
  }
  EXPECT_TRUE(listNames(home.file(".tarnline/runtime")).empty());

  const auto next = runProcess({tlBinary(), "install-pi-runtime"}, ProcessOptions{.env = env});
  ASSERT_EQ(next.exitCode, 0) << next.err;
  EXPECT_EQ(listNames(home.file(".tarnline/runtime")), std::vector<std::string>{"pi"});
  EXPECT_TRUE(wholeMarkedTree(home.file(".tarnline/runtime/pi"), kFiles));
}

TEST(Crash, RealTlKilledInTheFirstHalfOfItsInstallLeavesOneTreeAfterTheNextRun) {
  killRealInstalls(SIGKILL, InstallHalf::First);
}

TEST(Crash, RealTlKilledInTheSecondHalfOfItsInstallLeavesOneTreeAfterTheNextRun) {
  killRealInstalls(SIGKILL, InstallHalf::Second);
}

TEST(Crash, RealTlInterruptedInTheFirstHalfOfItsInstallLeavesOneTreeAfterTheNextRun) {
  killRealInstalls(SIGINT, InstallHalf::First);
}

TEST(Crash, RealTlInterruptedInTheSecondHalfOfItsInstallLeavesOneTreeAfterTheNextRun) {
  killRealInstalls(SIGINT, InstallHalf::Second);
}

}  // namespace
}  // namespace tl::testing
