// Every step of the launcher's file replacements, faulted one system call at
// a time (ENOSPC, EIO, EINTR, short transfers, and a disk that stays full):
// the original must survive every failure, a success must leave the new
// content, and no temporary file may stay behind.
#include <sys/stat.h>

#include <iostream>

#include <gtest/gtest.h>

#include "reliability/fault_run.h"
#include "support/scratch_dir.h"

namespace tl::testing {
namespace {

// Each call kind with the faults that make sense for it.
std::vector<Fault> faultTable() {
  std::vector<Fault> table;
  const char* ops[] = {"open", "read",   "write", "fsync", "close", "rename",
                       "link", "unlink", "mkdir", "rmdir", "chmod", "symlink"};
  for (const char* op : ops) {
    for (const char* kind : {"ENOSPC", "EIO", "EINTR"}) table.push_back({op, kind});
    if (std::string_view(op) == "read" || std::string_view(op) == "write") {
      table.push_back({op, "short"});
    }
    table.push_back({op, "ENOSPC", true});
  }
  return table;
}

// Bounded: no replacement here makes more than a few dozen calls of a kind.
constexpr int kMaxNth = 64;

void writePrivate(const std::string& path, std::string_view content, mode_t mode) {
  ASSERT_TRUE(makeDirs(dirName(path), 0700));
  auto file = createUniqueFile(dirName(path), ".seed-*", mode);
  ASSERT_TRUE(file);
  ASSERT_TRUE(writeAll(file->fd.get(), content, file->path));
  ASSERT_TRUE(fchmodFd(file->fd.get(), mode, file->path));
  ASSERT_TRUE(renamePath(file->path, path));
}

// The token replacement, with and without a previous token.
void runTokenSuite(bool withPrevious, FaultTally& tally) {
  const std::string oldToken = "old-token-0123456789abcdef";
  const std::string newToken = "new-token-with-a-longer-text-fedcba9876543210";
  HelperServer helper(servingEnvironment());
  const std::vector<std::string> save = {"save", newToken};
  // Seeds the case's folder; the environment of its run.
  auto seeded = [&](const ScratchDir& home, const Fault& fault, int nth) {
    const std::string dir = home.file(".tarnline");
    if (withPrevious) writePrivate(joinPath(dir, "token"), oldToken, 0600);
    return faultEnvironment(home.path(), fault, nth, dir, home.file("fault.log"));
  };
  std::map<std::string, int> calls;
  {
    ScratchDir home;
    auto clean = runCounted(helper, save, seeded(home, {"none", "EIO"}, 1));
    ASSERT_EQ(clean.result.exitCode, 0) << clean.result.err;
    calls = clean.calls;
  }
  for (const Fault& fault : faultTable()) {
    for (int nth = 1; nth <= std::min(calls[fault.op], kMaxNth); ++nth) {
      ScratchDir home;
      const std::string dir = home.file(".tarnline");
      const std::string token = joinPath(dir, "token");
      auto run = runFaulted(helper, save, seeded(home, fault, nth));
      ++tally.runs;
      const std::string what = fault.describe(nth);
      if (!run.fired) {
        tally.notReached(what);
        continue;
      }
      ++tally.injected;
      const auto now = readIfPresent(token);
      const bool restoreFailed =
          run.result.err.find("cannot restore previous credential") != std::string::npos;
      if (run.result.exitCode == 0) {
        if (now != newToken) {
          ++tally.corrupted;
          tally.finding(what + ": success reported but the token is " + now.value_or("<missing>"));
        }
      } else if (restoreFailed) {
        ++tally.reportedRestoreFailures;
      } else if (withPrevious ? now != oldToken : now.has_value()) {
        ++tally.corrupted;
        tally.finding(what + ": failed with \"" + run.result.err + "\" and left the token as " +
                      now.value_or("<missing>"));
      }
      // A backup that holds the previous token is kept when its restore failed.
      auto left = namesWithPrefix(dir, listNames(dir), {".token-", ".seed-"});
      if (restoreFailed) {
        // Then the previous token must still be on disk under its backup name.
        bool kept = false;
        for (const auto& name : listNames(dir)) {
          if (name.starts_with(".token-backup-") &&
              readIfPresent(joinPath(dir, name)) == oldToken) {
            kept = true;
          }
        }
        // The new token left in place is a working credential too.
        if (now != oldToken && now != newToken && !kept) {
          ++tally.corrupted;
          tally.finding(what + ": restore failed and the previous token is gone");
        }
        std::erase_if(
            left, [](const std::string& p) { return baseName(p).starts_with(".token-backup-"); });
      }
      if (!left.empty()) {
        tally.leftovers += static_cast<int>(left.size());
        tally.finding(what + ": left " + left.front());
      }
      if (run.result.exitCode == 0) {
        auto st = statPath(token);
        if (!st || (st->st_mode & 0777) != 0600) tally.finding(what + ": token mode is not 0600");
      }
    }
  }
}

// With a previous token and without one: two tests that run side by side,
// each with the faults it must at least have injected.
void expectTokenReplacementSafe(bool withPrevious, int minInjected) {
  preferMemoryScratch();
  FaultTally tally;
  ASSERT_NO_FATAL_FAILURE(runTokenSuite(withPrevious, tally));
  std::cout << tally.figure(withPrevious ? "token replacement" : "first token save") << "\n";
  EXPECT_EQ(tally.corrupted, 0) << tally.report();
  EXPECT_EQ(tally.leftovers, 0) << tally.report();
  EXPECT_TRUE(tally.findings.empty()) << tally.report();
  EXPECT_EQ(tally.unreached, 0) << tally.report();
  EXPECT_GT(tally.injected, minInjected);  // the faults did reach the replacement
}

TEST(FaultInjection, TokenReplacementNeverLosesTheOriginal) {
  expectTokenReplacementSafe(true, 65);
}

TEST(FaultInjection, FirstTokenSaveLeavesAWholeTokenOrNone) {
  expectTokenReplacementSafe(false, 35);
}

TEST(FaultInjection, SelfUpdateSwapNeverDamagesTheBinary) {
  preferMemoryScratch();
  FaultTally tally;
  const std::string oldBinary(4096, 'o');
  const std::string newBinary = std::string(300000, 'n') + "end";
  HelperServer helper(servingEnvironment());
  // Seeds the case's folder; the helper's arguments and the environment of its run.
  auto seeded = [&](const ScratchDir& scratch, const Fault& fault, int nth) {
    const std::string binDir = scratch.file("bin");
    const std::string dest = joinPath(binDir, "tl");
    writePrivate(dest, oldBinary, 0755);
    const std::string source = scratch.write("download/tl-new", newBinary);
    return std::pair{
        std::vector<std::string>{"swap", dest, source},
        faultEnvironment(scratch.path(), fault, nth, binDir, scratch.file("fault.log"))};
  };
  std::map<std::string, int> calls;
  {
    ScratchDir scratch;
    auto [args, env] = seeded(scratch, {"none", "EIO"}, 1);
    auto clean = runCounted(helper, args, env);
    ASSERT_EQ(clean.result.exitCode, 0) << clean.result.err;
    calls = clean.calls;
  }
  for (const Fault& fault : faultTable()) {
    for (int nth = 1; nth <= std::min(calls[fault.op], kMaxNth); ++nth) {
      ScratchDir scratch;
      const std::string binDir = scratch.file("bin");
      const std::string dest = joinPath(binDir, "tl");
      auto [args, env] = seeded(scratch, fault, nth);
      auto run = runFaulted(helper, args, env);
      ++tally.runs;
      const std::string what = fault.describe(nth);
      if (!run.fired) {
        tally.notReached(what);
        continue;
      }
      ++tally.injected;
      const auto now = readIfPresent(dest);
      if (run.result.exitCode == 0) {
        auto st = statPath(dest);
        if (now != newBinary || !st || (st->st_mode & 0777) != 0755) {
          ++tally.corrupted;
          tally.finding(what + ": success reported but the binary is not the new one, mode 0755");
        }
      } else if (now != oldBinary) {
        ++tally.corrupted;
        tally.finding(what + ": failed with \"" + run.result.err + "\" and damaged the binary");
      }
      auto left = namesWithPrefix(binDir, listNames(binDir), {".tl-update-", ".seed-"});
      if (!left.empty()) {
        tally.leftovers += static_cast<int>(left.size());
        tally.finding(what + ": left " + left.front());
      }
    }
  }
  std::cout << tally.figure("self-update swap") << "\n";
  EXPECT_EQ(tally.corrupted, 0) << tally.report();
  EXPECT_EQ(tally.leftovers, 0) << tally.report();
  EXPECT_EQ(tally.unreached, 0) << tally.report();
  EXPECT_GT(tally.injected, 20);
}

}  // namespace
}  // namespace tl::testing
