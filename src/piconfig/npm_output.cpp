#include "piconfig/npm_output.h"

#include <array>
#include <span>
#include <vector>

#include "base/files.h"
#include "base/text.h"

namespace tl::piconfig {

namespace {

constexpr std::array<std::string_view, 2> errorPrefixes = {"npm error", "npm ERR!"};
constexpr std::array<std::string_view, 4> otherPrefixes = {"npm warn", "npm WARN", "npm notice",
                                                           "npm verb"};
// Lines that only repeat the error object's fields or point elsewhere.
constexpr std::array<std::string_view, 5> noiseStarts = {
    "code ", "syscall ", "errno ", "A complete log of this run", "Log files were not written"};

// Expects a line whose npm prefix is already gone, because the indentation it tests for comes
// after that prefix.
bool meaningful(std::string_view line) {
  if (line.empty() || line[0] == ' ' || line[0] == '\t') return false;  // stack, object fields
  if (line == "{" || line == "}") return false;
  for (auto noise : noiseStarts) {
    if (line.starts_with(noise)) return false;
  }
  return true;
}

// Removes a prefix of `prefixes` (and the blank after it); true if found.
bool stripPrefix(std::string_view& line, std::span<const std::string_view> prefixes) {
  for (auto prefix : prefixes) {
    if (line.starts_with(prefix)) {
      line.remove_prefix(prefix.size());
      // Only one blank goes, so deeper indentation survives: "npm error     at x" becomes "    at
      // x", which `meaningful` then rejects.
      if (!line.empty() && line[0] == ' ') line.remove_prefix(1);
      return true;
    }
  }
  return false;
}

}  // namespace

std::string npmOutputSummary(std::string_view output, size_t maxLines) {
  // npm's error lines first; other lines only when it wrote none.
  std::vector<std::string> errors;
  std::vector<std::string> others;
  while (!output.empty()) {
    const size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    // A last line without a newline uses up the rest, which ends the loop.
    output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const bool error = stripPrefix(line, errorPrefixes);
    if (!error) stripPrefix(line, otherPrefixes);
    if (!meaningful(line)) continue;
    auto& into = error ? errors : others;
    // Lines over the limit are dropped but reading goes on, since the first error line may come
    // after many others.
    if (into.size() < maxLines) into.emplace_back(trimSpace(line));
  }
  std::string out;
  // "npm error code E404" followed by "npm error 404 Not Found" gives "404 Not Found", as the
  // first line is noise once stripped.
  for (const auto& line : errors.empty() ? others : errors) out += (out.empty() ? "" : "; ") + line;
  return out;
}

std::string npmFailureDetail(std::string_view output, const std::string& log) {
  std::string detail = npmOutputSummary(output);
  if (trimSpace(output).empty() || log.empty()) return detail;
  if (!makeDirs(dirName(log), 0700)) return detail;
  if (!writeFileAtomic(log, output, 0600, ".web-search-install-*.log", SyncFolder::No)) {
    return detail;
  }
  return detail + (detail.empty() ? "" : " ") + "(full output: " + log + ")";
}

}  // namespace tl::piconfig
