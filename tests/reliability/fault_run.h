// Running a program with one system call faulted by the preloaded library,
// and tallying what the faults did to the files under test.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/files.h"
#include "reliability/helper_server.h"
#include "support/run_process.h"

namespace tl::testing {

// Scratch folders in memory where there is such a file system: these suites
// sync files thousands of times, and what a disk sync costs says nothing
// about the outcome.
inline void preferMemoryScratch() {
  if (::access("/dev/shm", W_OK) == 0) ::setenv("TMPDIR", "/dev/shm", 1);
}

struct Fault {
  std::string op;    // as the library names it: open, write, fsync, rename, ...
  std::string kind;  // ENOSPC, EIO, EINTR, short
  bool sticky = false;
  std::string describe(int nth) const {
    return fmt::format("{} #{} {}{}", op, nth, kind, sticky ? " (sticky)" : "");
  }
};

struct FaultedRun {
  ProcessResult result;
  bool fired = false;
};

// The environment of a helper run: HOME and PATH only.
inline std::map<std::string, std::string> plainEnvironment(const std::string& home) {
  return {{"HOME", home},
          {"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"},
          {"ASAN_OPTIONS", "detect_leaks=0"}};
}

// The environment of a faulted run: the plain one plus the library and its
// settings. Only calls on paths containing `pathFilter` count.
inline std::map<std::string, std::string> faultEnvironment(const std::string& home,
                                                           const Fault& fault, int nth,
                                                           const std::string& pathFilter,
                                                           const std::string& log) {
  auto env = plainEnvironment(home);
  // The library comes before the sanitizer runtime in instrumented builds.
  env["ASAN_OPTIONS"] = "verify_asan_link_order=0:detect_leaks=0";
  env.insert({
      {"LD_PRELOAD", TL_FAULT_SHIM},
      {"TL_FAULT_OP", fault.op},
      {"TL_FAULT_NTH", std::to_string(nth)},
      {"TL_FAULT_KIND", fault.kind},
      {"TL_FAULT_STICKY", fault.sticky ? "1" : "0"},
      {"TL_FAULT_PATH", pathFilter},
      {"TL_FAULT_LOG", log},
  });
  return env;
}

// Runs `argv` as a program of its own with `env` (a fault environment).
inline FaultedRun runFaulted(const std::vector<std::string>& argv,
                             std::map<std::string, std::string> env) {
  const std::string log = env["TL_FAULT_LOG"];
  std::ignore = removePath(log);
  FaultedRun run;
  run.result = runProcess(argv, ProcessOptions{.env = std::move(env)});
  run.fired = pathExists(log);
  return run;
}

// The environment of the helper that serves faulted runs: the library
// preloaded and idle until a request's environment chooses a fault.
inline std::map<std::string, std::string> servingEnvironment() {
  auto env = plainEnvironment("/");
  // The library comes before the sanitizer runtime in instrumented builds.
  env["ASAN_OPTIONS"] = "verify_asan_link_order=0:detect_leaks=0";
  env["LD_PRELOAD"] = TL_FAULT_SHIM;
  return env;
}

// Runs the helper's `args` in a child of `helper` with `env` (a fault
// environment) set.
inline FaultedRun runFaulted(HelperServer& helper, const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& env) {
  const std::string log = env.at("TL_FAULT_LOG");
  std::ignore = removePath(log);
  FaultedRun run;
  run.result = helper.run(args, env, log + ".stderr");
  run.fired = pathExists(log);
  return run;
}

struct CountedRun {
  ProcessResult result;
  // Per call kind, the matching calls of the process that made the most:
  // the Nth calls that exist to be faulted.
  std::map<std::string, int> calls;
};

// Runs the helper's `args` unfaulted with the library counting the calls
// that match the environment's path filter. A faulted run makes the same
// calls as this one up to its fault, so the Nth call of a kind is reached
// exactly when this run made at least N of them: no run needs to try a call
// that is not there.
inline CountedRun runCounted(HelperServer& helper, const std::vector<std::string>& args,
                             std::map<std::string, std::string> env) {
  const std::string counts = env.at("TL_FAULT_LOG") + ".counts";
  std::ignore = removePath(counts);
  env["TL_FAULT_COUNT"] = counts;
  env["TL_FAULT_OP"] = "none";
  CountedRun run;
  run.result = helper.run(args, env, counts + ".stderr");
  std::istringstream lines(readFile(counts).value_or(""));
  std::string pid, op;
  int count = 0;
  while (lines >> pid >> op >> count) run.calls[op] = std::max(run.calls[op], count);
  std::ignore = removePath(counts);
  return run;
}

// The file's bytes, or nothing when it cannot be read.
inline std::optional<std::string> readIfPresent(const std::string& path) {
  auto content = readFile(path);
  if (!content) return std::nullopt;
  return *content;
}

// What the runs did: the suite's figure and the first few faults found.
struct FaultTally {
  int runs = 0;
  int injected = 0;
  int corrupted = 0;
  int leftovers = 0;
  int reportedRestoreFailures = 0;
  // Counted calls that a faulted run did not reach: a run that differs from
  // the counting run before its fault.
  int unreached = 0;
  // Leftovers that are told or cannot be avoided, counted apart.
  int namedLeftovers = 0;
  int lastingFaultLeftovers = 0;
  int ignoredBackupLeftovers = 0;
  std::vector<std::string> findings;

  void finding(std::string text) {
    if (findings.size() < 20) findings.push_back(std::move(text));
  }
  void notReached(const std::string& what) {
    ++unreached;
    finding(what + ": the counted call was not reached");
  }
  std::string figure(std::string_view what) const {
    std::string out = fmt::format(
        "{}: {} corrupted originals, {} temporary files left ({} runs, {} faults injected, {} "
        "restore failures reported as such",
        what, corrupted, leftovers, runs, injected, reportedRestoreFailures);
    if (namedLeftovers + lastingFaultLeftovers + ignoredBackupLeftovers > 0) {
      out += fmt::format(
          "; apart: {} named by the reported error, {} while a lasting fault blocks any cleanup, "
          "{} backups whose removal failure a successful install ignores",
          namedLeftovers, lastingFaultLeftovers, ignoredBackupLeftovers);
    }
    return out + ")";
  }
  std::string report() const {
    std::string out;
    for (const auto& f : findings) out += "  " + f + "\n";
    return out;
  }
};

// The entries of `dir` (none when it cannot be read).
inline std::vector<std::string> listNames(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string_view n = e->d_name;
      if (n != "." && n != "..") names.emplace_back(n);
    }
    ::closedir(d);
  }
  return names;
}

// Copies the tree below `from` into the folder `to`: folders, files and links
// with their modes. Fault suites seed one tree per scenario and copy it per
// case instead of making it again.
inline void copyTree(const std::string& from, const std::string& to) {
  for (const auto& name : listNames(from)) {
    const std::string source = joinPath(from, name);
    const std::string target = joinPath(to, name);
    auto st = lstatPath(source);
    if (!st) throw std::runtime_error(st.error().message());
    const mode_t mode = st->st_mode & 07777;
    Result<void> copied;
    if (S_ISDIR(st->st_mode)) {
      copied = makeDirs(target, 0700);
      if (copied) copyTree(source, target);
    } else if (S_ISLNK(st->st_mode)) {
      auto linkTarget = readLink(source);
      if (!linkTarget) throw std::runtime_error(linkTarget.error().message());
      if (::symlink(linkTarget->c_str(), target.c_str()) != 0)
        throw std::runtime_error("symlink failed: " + target);
      continue;
    } else {
      auto content = readFile(source);
      if (!content) throw std::runtime_error(content.error().message());
      copied = writeFile(target, *content, mode);
    }
    if (copied) copied = chmodPath(target, mode);
    if (!copied) throw std::runtime_error(copied.error().message());
  }
}

// Names in `dir` that start with one of `prefixes`.
inline std::vector<std::string> namesWithPrefix(const std::string& dir,
                                                const std::vector<std::string>& names,
                                                const std::vector<std::string>& prefixes) {
  std::vector<std::string> out;
  for (const auto& name : names) {
    for (const auto& prefix : prefixes) {
      if (name.starts_with(prefix)) {
        out.push_back(joinPath(dir, name));
        break;
      }
    }
  }
  return out;
}

// Every path below `root` with what identifies its state: type and mode,
// a file's bytes, a link's target.
inline std::map<std::string, std::string> snapshotTree(const std::string& root) {
  std::map<std::string, std::string> out;
  std::vector<std::string> pending{""};
  while (!pending.empty()) {
    const std::string relative = pending.back();
    pending.pop_back();
    const std::string path = relative.empty() ? root : root + "/" + relative;
    auto st = lstatPath(path);
    if (!st) continue;
    std::string state = fmt::format("mode {:o}", st->st_mode);
    if (S_ISREG(st->st_mode)) state += " file " + readFile(path).value_or("<unreadable>");
    if (S_ISLNK(st->st_mode)) state += " link " + readLink(path).value_or("<unreadable>");
    if (!relative.empty()) out[relative] = state;
    if (S_ISDIR(st->st_mode)) {
      if (DIR* d = ::opendir(path.c_str())) {
        while (dirent* e = ::readdir(d)) {
          std::string_view n = e->d_name;
          if (n == "." || n == "..") continue;
          pending.push_back(relative.empty() ? std::string(n) : relative + "/" + std::string(n));
        }
        ::closedir(d);
      }
    }
  }
  return out;
}

}  // namespace tl::testing
