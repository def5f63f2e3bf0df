// Downloads checked against a release's SHA-256 list (SHA256SUMS): a fetch
// with a size limit enforced while reading, the lookup of one file's digest,
// and a download that succeeds only when the bytes match, collected or handed
// on as they arrive. Nothing here writes to disk; the caller decides where
// the bytes go.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/http.h"

namespace tl::runtime {

// A release download (list, archive, manifest, binary) gives up on a host
// whose answer trickles slower than 1 KiB a second for 30 s. A slow but
// working link (a weak mobile signal still moves tens of KiB a second) and
// a handover's pause of a few seconds stay well clear of it, while at that
// pace no release file would arrive within the overall time-out anyway.
inline constexpr LowSpeedLimit ReleaseLowSpeedLimit{.bytesPerSecond = 1024,
                                                    .time = std::chrono::seconds(30)};

// The most a checksum list may hold.
inline constexpr uint64_t MaxSumsBytes = 1048576;

// How far a download has come. Reported as bytes arrive, and once more with
// `done` set when the transfer ends, whichever way it ends.
struct DownloadProgress {
  uint64_t received = 0;
  std::optional<uint64_t> total{};  // the announced length, when there is one
  bool done = false;
};
using ProgressFn = std::function<void(const DownloadProgress&)>;

// Takes a body piece by piece as it arrives; an error ends the transfer.
using ChunkSink = std::function<Result<void>(std::string_view chunk)>;

// GETs `url` and returns the body, at most `limit` bytes: a body of exactly
// `limit` is accepted, one byte more is refused. Redirects are followed to
// any https host (RedirectPolicy::HttpsAnywhere), a plain-http URL's only
// within its own origin.
[[nodiscard]] Result<std::string> fetchAtMost(const HttpClient& client, const std::string& url,
                                              uint64_t limit, const ProgressFn& progress = {});

// The lower-case digest that the list gives for `name`, if any.
std::optional<std::string> digestFor(std::string_view sums, std::string_view name);

// Fetches the list at `sumsURL`, finds `name` in it, then fetches `url` (at
// most `limit` bytes, hashed while they arrive) and returns the bytes only
// when their SHA-256 is the listed one. `progress` follows the file itself.
[[nodiscard]] Result<std::string> downloadVerified(const HttpClient& client,
                                                   const std::string& sumsURL,
                                                   const std::string& url, const std::string& name,
                                                   uint64_t limit, const ProgressFn& progress = {});

// downloadVerified without holding the file: its bytes go to `write` as they arrive
// (never more than `limit` of them: the transfer ends at the first byte
// beyond). They are the release's file only when this returns success.
[[nodiscard]] Result<void> downloadVerifiedInto(const HttpClient& client,
                                                const std::string& sumsURL, const std::string& url,
                                                const std::string& name, uint64_t limit,
                                                const ChunkSink& write,
                                                const ProgressFn& progress = {});

}  // namespace tl::runtime
