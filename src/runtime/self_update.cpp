/*
 * Reads the release's version.json, compares its version with the current one, and either reports
 * a newer release or puts its binary in the launcher's place. The background probe and the full
 * update share one manifest parser and one comparison, so they agree on what counts as newer. An
 * update runs strictly in order: manifest, platform lookup, verified download, removal of stale
 * siblings, then a write to a temporary sibling that must pass a trial run before the rename. A
 * failure before that rename leaves the existing launcher as it was.
 */
#include "runtime/self_update.h"

#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include <fmt/format.h>

#include "base/files.h"
#include "base/json.h"
#include "base/os.h"
#include "base/platform.h"
#include "base/process.h"
#include "base/text.h"
#include "config/defaults.h"
#include "runtime/release_sums.h"

namespace tl::runtime {

// A missing or null field is left empty, while one of the wrong type fails the whole manifest,
// even if it is an artifact for another platform. An empty version later compares as 0.0.0, so
// such a manifest never offers an update.
Result<VersionJSON> parseVersionJSON(std::string_view data) {
  auto doc = parseSingleJsonValue(data);
  if (!doc) return fail(doc.error());
  if (!doc->is_object()) return fail("version manifest is not a JSON object");
  VersionJSON manifest;
  if (auto it = doc->find("version"); it != doc->end() && !it->is_null()) {
    if (!it->is_string()) return fail("version manifest: \"version\" is not a string");
    manifest.version = it->get<std::string>();
  }
  if (auto it = doc->find("artifacts"); it != doc->end() && !it->is_null()) {
    if (!it->is_object()) return fail("version manifest: \"artifacts\" is not an object");
    for (const auto& [key, value] : it->items()) {
      if (!value.is_string())
        return fail(fmt::format("version manifest: artifact {} is not a string", key));
      manifest.artifacts[key] = value.get<std::string>();
    }
  }
  return manifest;
}

namespace {

struct Triple {
  long long parts[3] = {0, 0, 0};
};

// Any run of 18 digits fits in a long long, so longer text counts as 0 rather than risking
// overflow. Signs and suffixes give 0 too: "12" is 12, "3-rc1" is 0.
long long plainInteger(std::string_view text) {
  if (text.empty() || text.size() > 18) return 0;
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  return value;
}

Triple parseVersion(std::string_view version) {
  if (version.starts_with("v")) version.remove_prefix(1);
  Triple t;
  for (int i = 0; i < 3; ++i) {
    if (i == 2) {
      t.parts[i] = plainInteger(version);  // keeps any further dots, so "3.4" counts as 0
      break;
    }
    const size_t dot = version.find('.');
    if (dot == std::string_view::npos) {
      t.parts[i] = plainInteger(version);
      break;
    }
    t.parts[i] = plainInteger(version.substr(0, dot));
    version.remove_prefix(dot + 1);
  }
  return t;
}

std::string releaseBase(const std::string& configured) {
  return configured.empty() ? defaultReleaseBaseURL() : configured;
}

// Failures travel in `err` with hasUpdate left false, so a caller must look at both to tell "up to
// date" from "could not find out".
ProbeResult probe(const std::string& current, const std::string& baseURL,
                  std::chrono::milliseconds timeout, const HttpSystemSettings& system) {
  HttpClient client(system, timeout.count() > 0 ? timeout : std::chrono::milliseconds(0));
  ProbeResult result;
  auto body =
      runtime::fetchAtMost(client, releaseBase(baseURL) + "/version.json", maxVersionJSONBytes);
  if (!body) {
    result.err = body.error();
    return result;
  }
  auto manifest = parseVersionJSON(*body);
  if (!manifest) {
    result.err = manifest.error();
    return result;
  }
  if (compareVersions(current, manifest->version) >= 0) return result;
  result.hasUpdate = true;
  result.latest = manifest->version.starts_with("v") ? manifest->version : "v" + manifest->version;
  return result;
}

// Gives the bare name handed to downloadVerified along with the checksum list: "bin/tl" and
// "bin/tl/" both give "tl", and a path of slashes alone gives an empty name.
std::string lastPathElement(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

// The first differing part decides, compared as a number: 1.10.0 against 1.9.5 differs at 10 and 9
// and gives 1, where a text comparison would say the opposite.
int compareVersions(std::string_view a, std::string_view b) {
  const Triple x = parseVersion(a);
  const Triple y = parseVersion(b);
  for (int i = 0; i < 3; ++i) {
    if (x.parts[i] != y.parts[i]) return x.parts[i] < y.parts[i] ? -1 : 1;
  }
  return 0;
}

HttpClient newClient(const HttpSystemSettings& system) {
  return HttpClient(system, DownloadTimeout)
      .withResponseHeaderTimeout(ResponseHeaderTimeout)
      .withLowSpeedLimit(ReleaseLowSpeedLimit);
}

std::string defaultReleaseBaseURL() {
  return std::string(config::kIdentityBaseURL) + "/tl";
}

std::future<ProbeResult> probeUpdateAsync(std::string current, std::string baseURL,
                                          std::chrono::milliseconds timeout,
                                          HttpSystemSettings system) {
  // The future must be taken before the promise moves into the thread. The thread owns its
  // arguments because, once detached, it can outlive the caller. A future made from a promise,
  // unlike one from std::async, does not block when it is destroyed.
  std::promise<ProbeResult> slot;
  std::future<ProbeResult> result = slot.get_future();
  std::thread([slot = std::move(slot), current = std::move(current), baseURL = std::move(baseURL),
               timeout, system = std::move(system)]() mutable {
    slot.set_value(probe(current, baseURL, timeout, system));
  }).detach();
  return result;
}

Result<std::string> runningBinaryPath() {
  auto path = os::executablePath();
  if (!path) {
    // Only this case gets its own advice; other failures are returned unchanged below.
    if (const auto* gone = path.error().own<os::ExecutableGonePayload>()) {
      return fail(fmt::format(
          "the running tl ({}) was replaced or removed after it started; run tl update again",
          gone->path));
    }
  }
  return path;
}

Result<void> atomicReplace(const std::string& dest, std::string_view data) {
  return replaceChecked(dest, data, {});
}

Result<void> replaceChecked(const std::string& dest, std::string_view data,
                            const std::function<Result<void>(const std::string& temp)>& check) {
  // The bytes reach the disk before the rename, so a power loss can never
  // leave an empty launcher in place of the old one.
  AtomicFile file = TL_TRY(AtomicFile::create(dest, ".tl-update-*", 0755));
  TL_TRY(file.write(data));
  // Closed before the check because the check may run the file, and Linux refuses to execute one
  // that is still open for writing.
  TL_TRY(file.close(FileSync::Yes));
  if (check) TL_TRY(check(file.tempPath()));
  return file.commit(SyncFolder::No);
}

Result<void> checkRunsAsTl(const std::string& binary, std::chrono::milliseconds timeout) {
  auto ran = runCapturingOutput({.program = binary, .args = {"--version"}}, timeout);
  if (!ran) return fail(wrap(ran.error(), "run it"));
  const std::string_view output = trimSpace(ran->output);
  const std::string_view firstLine = output.substr(0, output.find('\n'));
  // The signal is tested first, since a killed process has no exit status of its own to report.
  if (ran->exit.signal != 0) {
    return fail(fmt::format("--version ended by signal {}", ran->exit.signal));
  }
  if (ran->exit.code != 0) {
    return fail(fmt::format("--version exited with status {}: {}", ran->exit.code,
                            firstLine.substr(0, 200)));
  }
  if (!firstLine.starts_with("tl v")) {
    return fail(fmt::format("--version printed {} instead of a tl version",
                            quote(firstLine.substr(0, 200))));
  }
  return {};
}

void removeStaleUpdateFiles(const std::string& dest) {
  const std::string folder = dirName(dest);
  auto names = listFolder(folder);
  if (!names) return;
  const auto now = std::chrono::system_clock::now();
  for (const auto& name : *names) {
    if (!name.starts_with(".tl-update-")) continue;
    const std::string path = joinPath(folder, name);
    auto st = lstatPath(path);
    // Links are not followed, and links, folders and other users' files are passed over.
    if (!st || !S_ISREG(st->st_mode) || st->st_uid != ::geteuid()) continue;
    // Age counts from the last write: with the 60 s limit, a file written 59 s ago stays and one
    // written 61 s ago goes.
    const auto changed = std::chrono::system_clock::from_time_t(st->st_mtime);
    // A swap in progress holds its file for seconds at most.
    if (now - changed > kStaleUpdateAge) std::ignore = removePath(path);
  }
}

Result<bool> checkAndUpdate(const UpdateOptions& opts) {
  const HttpClient& client = opts.client;
  const std::string base = releaseBase(opts.baseURL);

  auto body = runtime::fetchAtMost(client, base + "/version.json", maxVersionJSONBytes);
  if (!body) return fail(wrap(body.error(), "fetch version.json"));
  auto manifest = parseVersionJSON(*body);
  if (!manifest) return fail(wrap(manifest.error(), "parse version.json"));
  // An equal or older release ends here, before any download, so an update never downgrades.
  if (compareVersions(opts.current, manifest->version) >= 0) return false;

  const std::string goos = opts.goos.empty() ? std::string(platform::goos()) : opts.goos;
  const std::string goarch = opts.goarch.empty() ? std::string(platform::goarch()) : opts.goarch;
  const std::string slashKey = goos + "/" + goarch;
  std::string path;
  // The "linux/amd64" form wins over "linux-amd64" when the manifest has both.
  if (auto it = manifest->artifacts.find(slashKey); it != manifest->artifacts.end()) {
    path = it->second;
  } else if (auto dash = manifest->artifacts.find(goos + "-" + goarch);
             dash != manifest->artifacts.end()) {
    path = dash->second;
  } else {
    return fail(fmt::format("no release binary for platform {} in version {}", quote(slashKey),
                            manifest->version));
  }

  // The whole binary is held in memory, which is why its size is capped, and nothing beside the
  // launcher is touched until this has succeeded.
  auto binary = runtime::downloadVerified(client, base + "/SHA256SUMS", base + "/" + path,
                                          lastPathElement(path), maxBinaryBytes, opts.progress);
  if (!binary) return fail(wrap(binary.error(), "fetch binary " + path));

  std::string dest = opts.binaryPath;
  if (dest.empty()) {
    auto running = runningBinaryPath();
    if (!running) return fail(wrap(running.error(), "resolve binary path"));
    dest = *running;
  }
  // What a crashed update left beside the launcher goes first.
  removeStaleUpdateFiles(dest);
  // The new file must run and call itself tl before it may replace a
  // working launcher: a binary for another platform or a cut-off one must not.
  std::optional<Error> refused;
  // replaceChecked returns check failures and file failures alike, so the lambda keeps its own
  // copy of a refusal to choose the right message below.
  auto swapped = replaceChecked(dest, *binary, [&](const std::string& temp) -> Result<void> {
    auto runs = checkRunsAsTl(temp, opts.versionCheckTimeout);
    if (!runs) refused = runs.error();
    return runs;
  });
  if (refused) return fail(wrap(*refused, "check binary " + path));
  if (!swapped) return fail(wrap(swapped.error(), "atomic replace"));
  return true;
}

}  // namespace tl::runtime
