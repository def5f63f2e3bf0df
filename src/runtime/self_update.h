// Self-update: the release manifest, version comparison, the background probe
// and the verified swap of the launcher's own executable.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/http.h"
#include "runtime/release_sums.h"

namespace tl::runtime {

inline constexpr uint64_t maxVersionJSONBytes = 1048576;
inline constexpr uint64_t maxBinaryBytes = 134217728;
inline constexpr std::chrono::seconds DownloadTimeout{300};
inline constexpr std::chrono::seconds ResponseHeaderTimeout{30};
// How long a downloaded binary gets to answer --version before the swap.
inline constexpr std::chrono::seconds kVersionCheckTimeout{5};
// A ".tl-update-*" file older than this was left by an update that crashed.
inline constexpr std::chrono::seconds kStaleUpdateAge{60};

struct VersionJSON {
  std::string version;
  std::map<std::string, std::string> artifacts;  // platform key -> path under the release base
};

[[nodiscard]] Result<VersionJSON> parseVersionJSON(std::string_view data);

// -1, 0 or 1; "v" prefixes and non-numeric parts are forgiven (they count as 0).
int compareVersions(std::string_view a, std::string_view b);

struct ProbeResult {
  bool hasUpdate = false;
  std::string latest;  // with a leading "v" when hasUpdate
  std::optional<Error> err;
};

// The release base URL used when none is configured.
std::string defaultReleaseBaseURL();

// Runs the probe on its own thread; exactly one result arrives on the future,
// and the thread never waits for a reader.
std::future<ProbeResult> probeUpdateAsync(std::string current, std::string baseURL,
                                          std::chrono::milliseconds timeout,
                                          HttpSystemSettings system);

struct UpdateOptions {
  std::string current{};
  std::string baseURL{};     // empty: the built-in default
  std::string binaryPath{};  // empty: the running executable
  // Usually newClient.
  HttpClient client;
  // Platform for the artifact key; empty: the build's own.
  std::string goos{};
  std::string goarch{};
  // Follows the binary's download (empty: nothing to show).
  runtime::ProgressFn progress{};
  // How long the downloaded binary gets to answer --version.
  std::chrono::milliseconds versionCheckTimeout = kVersionCheckTimeout;
};

// Whether the binary was replaced.
[[nodiscard]] Result<bool> checkAndUpdate(const UpdateOptions& opts);

// The client of `tl update`: 300 s per request, 30 s for the response
// headers, and ReleaseLowSpeedLimit for the body.
HttpClient newClient(const HttpSystemSettings& system);

// Writes `data` to a ".tl-update-*" sibling of `dest` with mode 0755 and
// renames it over `dest`; works while `dest` is running.
[[nodiscard]] Result<void> atomicReplace(const std::string& dest, std::string_view data);
// The same, with `check` run on the written sibling before the rename; its
// failure leaves `dest` alone.
[[nodiscard]] Result<void> replaceChecked(
    const std::string& dest, std::string_view data,
    const std::function<Result<void>(const std::string& temp)>& check);
// Whether `binary --version` ends well within `timeout` and prints a line
// beginning "tl v".
[[nodiscard]] Result<void> checkRunsAsTl(const std::string& binary,
                                         std::chrono::milliseconds timeout = kVersionCheckTimeout);
// Removes ".tl-update-*" files beside `dest` that no update is writing.
void removeStaleUpdateFiles(const std::string& dest);

// The running program's file, absolute, links not resolved beyond what the
// operating system reports; an error when that file was replaced or removed
// after the program started.
[[nodiscard]] Result<std::string> runningBinaryPath();

}  // namespace tl::runtime
