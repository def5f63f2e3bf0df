/*
 * Decides whether a Node program meets the pinned Pi's minimum version, starting that program only
 * when a one-line memo holds no answer for the same file. Control runs from the search path lookup
 * to the file check, which tries the memo, then asks Node, then compares versions. Failures aren't
 * returned as errors: they leave fields of the verdict empty, and the message builder reads those
 * gaps to pick its wording.
 */
#include "runtime/node_check.h"

#include <sys/stat.h>

#include <chrono>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "base/files.h"
#include "base/os.h"
#include "base/process.h"
#include "base/text.h"
#include "runtime/pi_version.h"
#include "runtime/self_update.h"

namespace tl::runtime {
namespace {

// The memo is one short line.
constexpr size_t kMemoFileLimit = 64 * 1024;

// What identifies one Node program file without running it.
std::string fileKey(const std::string& path, const struct stat& st) {
  const timespec mtime = os::modificationTime(st);
  // Nanoseconds are padded to nine digits, so 5 ns after second 100 reads 100.000000005 and can't
  // be confused with 100.5.
  return fmt::format("{}\t{}\t{}.{:09}", path, static_cast<long long>(st.st_size),
                     static_cast<long long>(mtime.tv_sec), static_cast<long>(mtime.tv_nsec));
}

// The memo holds one line: the key, a tab and the reported version.
std::string rememberedVersion(const std::string& memoFile, const std::string& key) {
  if (memoFile.empty()) return {};
  auto text = readFile(memoFile, kMemoFileLimit);
  if (!text) return {};
  const std::string prefix = key + "\t";
  if (!text->starts_with(prefix)) return {};
  std::string version = text->substr(prefix.size());
  if (version.ends_with("\n")) version.pop_back();
  // A leftover tab or newline means this isn't the single line written below, so Node is asked
  // again.
  if (version.empty() || version.find_first_of("\t\n") != std::string::npos) return {};
  return version;
}

std::string askVersion(const std::string& path) {
  auto ran = runCapturingOutput(ProcessSpec{.program = path, .args = {"--version"}},
                                std::chrono::seconds(10));
  // A failed start, a timeout or a non-zero exit gives an empty version, which the caller never
  // stores, so the next check asks again.
  if (!ran || ran->exit.code != 0) return {};
  std::string version(trimSpace(ran->output));
  if (!version.starts_with("v") || version.find_first_of(" \t\n") != std::string::npos) return {};
  return version;
}

}  // namespace

bool nodeVersionSatisfies(std::string_view reported, std::string_view minimum) {
  if (!reported.starts_with("v")) return false;
  return runtime::compareVersions(reported, minimum) >= 0;
}

NodeVerdict checkNode(const std::string& path, const std::string& memoFile, VerdictMemory memory) {
  NodeVerdict verdict{.path = path};
  auto st = statPath(path);
  // The path stays set here, so the message names this file instead of claiming that no node was
  // found.
  if (!st || !S_ISREG(st->st_mode)) return verdict;
  const std::string key = fileKey(path, *st);
  verdict.version = rememberedVersion(memoFile, key);
  if (verdict.version.empty()) {
    verdict.version = askVersion(path);
    // ReadOnly still uses an existing memo; it only prevents writing. The memo's folder is never
    // created here.
    if (!verdict.version.empty() && !memoFile.empty() && memory == VerdictMemory::ReadWrite &&
        pathExists(dirName(memoFile))) {
      // Best effort: without the memo the next launch asks Node again.
      std::ignore = writeFileAtomic(memoFile, key + "\t" + verdict.version + "\n", 0600,
                                    ".node-verdict-*", SyncFolder::No);
    }
  }
  // The memo keeps the version, not the outcome, so a changed minimum takes effect without asking
  // Node again.
  verdict.ok = nodeVersionSatisfies(verdict.version, PinnedPiMinimumNode);
  return verdict;
}

NodeVerdict checkNodeOnPath(const std::string& searchPath, const std::string& memoFile,
                            VerdictMemory memory) {
  auto found = lookPath("node", searchPath);
  if (!found) return {};
  return checkNode(*found, memoFile, memory);
}

std::string nodeTooOldMessage(const NodeVerdict& verdict, std::string_view identityBaseURL) {
  std::string found;
  // Tested first because a verdict without a path has no version either.
  if (verdict.path.empty()) {
    found = "there is no node on the PATH";
  } else if (verdict.version.empty()) {
    found = fmt::format("{} does not say which version it is", verdict.path);
  } else {
    found = fmt::format("{} is {}", verdict.path, verdict.version);
  }
  return fmt::format(
      "Pi {} needs Node {} or newer, but {}; install TL with its own Node: curl -fsSL "
      "{}/tl/install.sh "
      "| sh",
      PinnedPiVersion, PinnedPiMinimumNode, found, identityBaseURL);
}

NodeVerdict checkSearchPathNode(const config::LauncherHome& home, const std::string& searchPath,
                                VerdictMemory memory) {
  // An empty memo name turns off both reading and writing.
  return checkNodeOnPath(searchPath, home.asGiven ? home.asGiven->nodeVerdicts() : "", memory);
}

}  // namespace tl::runtime
