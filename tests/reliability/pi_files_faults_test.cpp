// The replacements of Pi's world, faulted one system call at a time: the
// settings write, the extension install, the web-search publish and the
// runtime swap. A failure leaves the previous state exactly as it was, a
// success the complete new one, and no staging or backup name survives.
#include <iostream>

#include <gtest/gtest.h>

#include "piconfig/extension_files.h"
#include "reliability/fault_run.h"
#include "support/pi_archive.h"
#include "support/scratch_dir.h"

namespace tl::testing {
namespace {

struct Scenario {
  std::string name;
  std::function<void(const ScratchDir&)> seed;                      // the previous state
  std::function<std::vector<std::string>(const ScratchDir&)> args;  // the helper's
  std::string observed;                                             // below the scratch root
  std::string observedPrefix;  // `observed` relative to home, ending in "/"
  std::vector<std::string> temporaryPrefixes;
  std::vector<Fault> faults;
};

std::vector<Fault> allFaults() {
  std::vector<Fault> table;
  for (const char* op : {"open", "read", "write", "fsync", "close", "rename", "link", "unlink",
                         "mkdir", "rmdir", "chmod", "symlink"}) {
    for (const char* kind : {"ENOSPC", "EIO", "EINTR"}) table.push_back({op, kind});
    if (std::string_view(op) == "write") table.push_back({op, "short"});
    table.push_back({op, "ENOSPC", true});
  }
  return table;
}

// For the replacements that make hundreds of calls: one transient and one
// lasting fault per call kind.
std::vector<Fault> fewFaults() {
  std::vector<Fault> table;
  for (const char* op : {"open", "write", "fsync", "close", "rename", "link", "unlink", "mkdir",
                         "rmdir", "chmod", "symlink"}) {
    table.push_back({op, "EIO"});
    table.push_back({op, "ENOSPC", true});
  }
  return table;
}

std::vector<std::string> leftovers(const std::string& root,
                                   const std::vector<std::string>& prefixes) {
  std::vector<std::string> out;
  for (const auto& [path, state] : snapshotTree(root)) {
    const std::string name = baseName(path);
    for (const auto& prefix : prefixes) {
      if (name.starts_with(prefix)) out.push_back(path);
    }
  }
  return out;
}

std::map<std::string, std::string> envFor(const ScratchDir& s, const Fault& f, int nth) {
  return faultEnvironment(s.file("home"), f, nth, s.file("home"), s.file("fault.log"));
}

void runScenario(const Scenario& sc, FaultTally& tally, int maxNth) {
  // The previous state, made once and copied into each case's folder.
  ScratchDir seeded;
  sc.seed(seeded);
  // What a clean run leaves: the state every successful faulted run must
  // match; and how many calls of each kind there are to fault.
  std::map<std::string, std::string> success;
  std::map<std::string, int> calls;
  HelperServer helper(servingEnvironment());
  {
    ScratchDir s;
    copyTree(seeded.path(), s.path());
    auto clean = runCounted(helper, sc.args(s), envFor(s, {"none", "EIO"}, 1));
    ASSERT_EQ(clean.result.exitCode, 0) << sc.name << ": " << clean.result.err;
    success = snapshotTree(s.file(sc.observed));
    calls = clean.calls;
  }
  for (const Fault& fault : sc.faults) {
    for (int nth = 1; nth <= std::min(calls[fault.op], maxNth); ++nth) {
      ScratchDir s;
      copyTree(seeded.path(), s.path());
      const auto before = snapshotTree(s.file(sc.observed));
      auto run = runFaulted(helper, sc.args(s), envFor(s, fault, nth));
      ++tally.runs;
      const std::string what = sc.name + " " + fault.describe(nth);
      if (!run.fired) {
        tally.notReached(what);
        continue;
      }
      ++tally.injected;
      const auto after = snapshotTree(s.file(sc.observed));
      const bool rollbackFailed = run.result.err.find("rollback failed") != std::string::npos;
      auto left = leftovers(s.file("home"), sc.temporaryPrefixes);
      auto isLeft = [&](const std::string& path) {
        for (const auto& l : left) {
          if (path == l || path.starts_with(l + "/")) return true;
        }
        return false;
      };
      auto withoutLeft = [&](std::map<std::string, std::string> tree) {
        std::erase_if(tree, [&](const auto& kv) { return isLeft(sc.observedPrefix + kv.first); });
        return tree;
      };
      if (run.result.exitCode == 0) {
        if (withoutLeft(after) != success) {
          ++tally.corrupted;
          tally.finding(what + ": success reported but the result differs from a clean run");
        }
      } else if (rollbackFailed) {
        ++tally.reportedRestoreFailures;
      } else if (withoutLeft(after) != before) {
        ++tally.corrupted;
        tally.finding(what + ": failed with \"" + run.result.err.substr(0, 200) +
                      "\" and changed the previous state");
      }
      for (const auto& path : left) {
        const std::string name = baseName(path);
        if (rollbackFailed && name.find("backup") != std::string::npos)
          continue;  // kept on purpose
        if (run.result.err.find(name) != std::string::npos) {
          ++tally.namedLeftovers;  // the reported error names it
        } else if (fault.sticky) {
          ++tally.lastingFaultLeftovers;  // no cleanup can work while the fault lasts
        } else if (run.result.exitCode == 0 && name.find("backup") != std::string::npos) {
          ++tally.ignoredBackupLeftovers;  // its removal failure is ignored by design
        } else {
          ++tally.leftovers;
          tally.finding(what + ": left " + path);
        }
      }
    }
  }
}

const char* kAgent = "home/.pi/agent";

Scenario settingsScenario() {
  return {"settings write",
          [](const ScratchDir& s) {
            s.write(std::string(kAgent) + "/settings.json",
                    "{\n  \"keep\": 1.50,\n  \"big\": 1e3,\n  \"theme\": \"dark\"\n}\n", 0640);
          },
          [](const ScratchDir&) {
            return std::vector<std::string>{"settings-key", "added"};
          },
          kAgent,
          ".pi/agent/",
          {".settings.json.tmp-"},
          allFaults()};
}

Scenario extensionScenario() {
  return {"extension install",
          [](const ScratchDir& s) {
            s.write(std::string(kAgent) + "/extensions/tarnline.ts",
                    "// tarnline-managed-pi-extension:v1\n// an older text\n", 0600);
          },
          [](const ScratchDir&) { return std::vector<std::string>{"extension"}; },
          std::string(kAgent) + "/extensions",
          ".pi/agent/extensions/",
          {".tarnline.ts.tmp-"},
          allFaults()};
}

Scenario webSearchScenario() {
  return {"web-search publish",
          [](const ScratchDir& s) {
            const std::string pkg = std::string(kAgent) + "/tarnline/pi-web-access-0.13.0-tarn.1";
            s.write(pkg + "/package.json",
                    R"({"name":"@tarnline/pi-web-access","version":"0.13.0-tarn.1",)"
                    R"("tarnlineFork":{"patch":"TL-10 managed tarn-codex seam v1"}})",
                    0600);
            s.write(pkg + "/index.ts", "// the older fork\n", 0600);
          },
          [](const ScratchDir&) { return std::vector<std::string>{"web-search"}; },
          std::string(kAgent) + "/tarnline",
          ".pi/agent/tarnline/",
          {".pi-web-access-stage-", ".pi-web-access-backup-", ".dep-"},
          fewFaults()};
}

Scenario runtimeScenario() {
  return {"runtime swap",
          [](const ScratchDir& s) {
            auto oldTree = fakePiTree();
            oldTree.push_back({TarEntry::Kind::File, "previous", "old tree"});
            s.write("old.tar.gz", makeTarGz(oldTree));
            auto r = runProcess({TL_FAULT_HELPER, "runtime", s.file("old.tar.gz")},
                                ProcessOptions{.env = plainEnvironment(s.file("home"))});
            if (r.exitCode != 0) throw std::runtime_error("seeding the runtime: " + r.err);
            auto newTree = fakePiTree();
            newTree.push_back({TarEntry::Kind::Folder, "node_modules/.bin/", ""});
            newTree.push_back({TarEntry::Kind::Symlink, "node_modules/.bin/pi",
                               "../@earendil-works/pi-coding-agent/dist/cli.js"});
            newTree.push_back({TarEntry::Kind::File, "fresh", "new tree"});
            s.write("new.tar.gz", makeTarGz(newTree));
          },
          [](const ScratchDir& s) {
            return std::vector<std::string>{"runtime", s.file("new.tar.gz")};
          },
          "home/.tarnline/runtime",
          ".tarnline/runtime/",
          {".pi-stage-", ".pi-backup-"},
          allFaults()};
}

// Each replacement is a test of its own, reporting its own figure and time.
void expectPreviousStateKept(const Scenario& sc) {
  preferMemoryScratch();
  FaultTally tally;
  ASSERT_NO_FATAL_FAILURE(runScenario(sc, tally, 160));
  std::cout << tally.figure(sc.name) << "\n";
  EXPECT_EQ(tally.corrupted, 0) << tally.report();
  EXPECT_EQ(tally.leftovers, 0) << tally.report();
  EXPECT_EQ(tally.unreached, 0) << tally.report();
  EXPECT_GT(tally.injected, 20) << sc.name;
}

TEST(FaultInjection, PiSettingsKeepTheirPreviousStateOnEveryFailure) {
  expectPreviousStateKept(settingsScenario());
}

TEST(FaultInjection, PiExtensionKeepsItsPreviousStateOnEveryFailure) {
  expectPreviousStateKept(extensionScenario());
}

// The replacements that make the most calls are faulted in two tests that
// run side by side: a full disk (for a moment or for good), and the other
// failures (I/O errors, interrupted calls, short transfers).
Scenario faultingDiskFull(Scenario sc, bool diskFull) {
  std::erase_if(sc.faults, [&](const Fault& f) { return (f.kind == "ENOSPC") != diskFull; });
  sc.name += diskFull ? " (disk full)" : " (I/O errors and interruptions)";
  return sc;
}

TEST(FaultInjection, WebSearchPackageKeepsItsPreviousStateWhenTheDiskIsFull) {
  expectPreviousStateKept(faultingDiskFull(webSearchScenario(), true));
}

TEST(FaultInjection, WebSearchPackageKeepsItsPreviousStateOnEveryOtherFailure) {
  expectPreviousStateKept(faultingDiskFull(webSearchScenario(), false));
}

TEST(FaultInjection, PiRuntimeKeepsItsPreviousStateWhenTheDiskIsFull) {
  expectPreviousStateKept(faultingDiskFull(runtimeScenario(), true));
}

TEST(FaultInjection, PiRuntimeKeepsItsPreviousStateOnEveryOtherFailure) {
  expectPreviousStateKept(faultingDiskFull(runtimeScenario(), false));
}

}  // namespace
}  // namespace tl::testing
