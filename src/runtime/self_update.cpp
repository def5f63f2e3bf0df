#include "runtime/self_update.h"

#include <thread>

#include <fmt/format.h>

#include "base/files.h"
#include "base/json.h"
#include "base/platform.h"
#include "base/process.h"
#include "base/text.h"
#include "config/defaults.h"
#include "runtime/release_sums.h"

namespace tl::update {

Result<VersionJSON> ParseVersionJSON(std::string_view data) {
  auto doc = parseSingleJsonValue(data);
  if (!doc) return fail(doc.error());
  if (!doc->is_object()) return fail("version manifest is not a JSON object");
  VersionJSON manifest;
  if (auto it = doc->find("version"); it != doc->end() && !it->is_null()) {
    if (!it->is_string()) return fail("version manifest: \"version\" is not a string");
    manifest.Version = it->get<std::string>();
  }
  if (auto it = doc->find("artifacts"); it != doc->end() && !it->is_null()) {
    if (!it->is_object()) return fail("version manifest: \"artifacts\" is not an object");
    for (const auto& [key, value] : it->items()) {
      if (!value.is_string())
        return fail(fmt::format("version manifest: artifact {} is not a string", key));
      manifest.Artifacts[key] = value.get<std::string>();
    }
  }
  return manifest;
}

namespace {

struct Triple {
  long long parts[3] = {0, 0, 0};
};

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

ProbeResult probe(const std::string& current, const std::string& base_url,
                  std::chrono::milliseconds timeout) {
  HttpClient client(timeout.count() > 0 ? timeout : std::chrono::milliseconds(0));
  ProbeResult result;
  auto body =
      releasesums::Fetch(client, releaseBase(base_url) + "/version.json", maxVersionJSONBytes);
  if (!body) {
    result.Err = body.error();
    return result;
  }
  auto manifest = ParseVersionJSON(*body);
  if (!manifest) {
    result.Err = manifest.error();
    return result;
  }
  if (CompareVersions(current, manifest->Version) >= 0) return result;
  result.HasUpdate = true;
  result.Latest = manifest->Version.starts_with("v") ? manifest->Version : "v" + manifest->Version;
  return result;
}

std::string lastPathElement(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

int CompareVersions(std::string_view a, std::string_view b) {
  const Triple x = parseVersion(a);
  const Triple y = parseVersion(b);
  for (int i = 0; i < 3; ++i) {
    if (x.parts[i] != y.parts[i]) return x.parts[i] < y.parts[i] ? -1 : 1;
  }
  return 0;
}

std::string defaultReleaseBaseURL() {
  return std::string(defaults::kIdentityBaseURL) + "/tl";
}

std::future<ProbeResult> ProbeAsync(std::string current, std::string base_url,
                                    std::chrono::milliseconds timeout) {
  std::promise<ProbeResult> slot;
  std::future<ProbeResult> result = slot.get_future();
  std::thread([slot = std::move(slot), current = std::move(current), base_url = std::move(base_url),
               timeout]() mutable {
    slot.set_value(probe(current, base_url, timeout));
  }).detach();
  return result;
}

Result<std::string> runningBinaryPath() {
  return executablePath();
}

Result<void> atomicReplace(const std::string& dest, std::string_view data) {
  // The bytes reach the disk before the rename, so a power loss can never
  // leave an empty launcher in place of the old one.
  return writeFileAtomic(dest, data, 0755, ".tl-update-*", SyncFolder::No);
}

Result<bool> CheckAndUpdate(const Options& opts) {
  const HttpClient client = opts.Client ? *opts.Client : HttpClient(DownloadTimeout);
  const std::string base = releaseBase(opts.BaseURL);

  auto body = releasesums::Fetch(client, base + "/version.json", maxVersionJSONBytes);
  if (!body) return fail(wrap(body.error(), "fetch version.json"));
  auto manifest = ParseVersionJSON(*body);
  if (!manifest) return fail(wrap(manifest.error(), "parse version.json"));
  if (CompareVersions(opts.Current, manifest->Version) >= 0) return false;

  const std::string goos = opts.GOOS.empty() ? std::string(platform::goos()) : opts.GOOS;
  const std::string goarch = opts.GOARCH.empty() ? std::string(platform::goarch()) : opts.GOARCH;
  const std::string slash_key = goos + "/" + goarch;
  std::string path;
  if (auto it = manifest->Artifacts.find(slash_key); it != manifest->Artifacts.end()) {
    path = it->second;
  } else if (auto dash = manifest->Artifacts.find(goos + "-" + goarch);
             dash != manifest->Artifacts.end()) {
    path = dash->second;
  } else {
    return fail(fmt::format("no release binary for platform {} in version {}", quote(slash_key),
                            manifest->Version));
  }

  auto binary = releasesums::Download(client, base + "/SHA256SUMS", base + "/" + path,
                                      lastPathElement(path), maxBinaryBytes, opts.Progress);
  if (!binary) return fail(wrap(binary.error(), "fetch binary " + path));

  std::string dest = opts.BinaryPath;
  if (dest.empty()) {
    auto running = runningBinaryPath();
    if (!running) return fail(wrap(running.error(), "resolve binary path"));
    dest = *running;
  }
  if (auto r = atomicReplace(dest, *binary); !r) return fail(wrap(r.error(), "atomic replace"));
  return true;
}

}  // namespace tl::update
