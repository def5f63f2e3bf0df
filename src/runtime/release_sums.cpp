#include "runtime/release_sums.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "base/sha256.h"
#include "base/text.h"

namespace tl::runtime {

namespace {

// Longer lines end the reading of a list, as a line scanner with this
// buffer would.
constexpr size_t kMaxSumsLineBytes = 65536;
// Never trust an announced length further than this for pre-allocation.
constexpr uint64_t kMaxReserveBytes = 64ull << 20;

std::optional<uint64_t> announcedLength(const HttpHeaders& headers) {
  for (const auto& [name, value] : headers) {
    if (name != "content-length") continue;
    uint64_t length = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (ec == std::errc() && end == value.data() + value.size()) return length;
  }
  return std::nullopt;
}

using ChunkObserver = std::function<void(std::string_view)>;

Result<std::string> fetchObserved(const HttpClient& client, const std::string& url, uint64_t limit,
                                  const ChunkObserver& observe, const ProgressFn& progress) {
  std::string body;
  DownloadProgress state;
  // Failures decided here pass through as they are; only the transfer's own
  // failures after the answer began are read errors.
  bool refused = false;
  HttpStreamSink sink;
  sink.onHeaders = [&](int status, const HttpHeaders& headers) -> Result<void> {
    if (status != 200) {
      refused = true;
      return fail(Error(fmt::format("HTTP {} from {}", status, url),
                        std::make_shared<HttpStatusPayload>(status)));
    }
    state.total = announcedLength(headers);
    if (state.total) body.reserve(std::min({*state.total, limit, kMaxReserveBytes}));
    if (progress) progress(state);
    return {};
  };
  sink.onBody = [&](std::string_view chunk) -> Result<void> {
    // Keep at most limit + 1 bytes: one byte more tells an oversized body.
    const uint64_t room = limit + 1 - body.size();
    if (chunk.size() > room) chunk = chunk.substr(0, room);
    body.append(chunk);
    if (body.size() > limit) {
      refused = true;
      return fail(fmt::format("{} is larger than {} bytes", url, limit));
    }
    if (observe) observe(chunk);
    state.received = body.size();
    if (progress) progress(state);
    return {};
  };
  // Release files may lie on another host (a download service) but only
  // over https; the digest, not the host, vouches for what they hold.
  HttpRequest request{.method = "GET", .url = url, .redirects = RedirectPolicy::HttpsAnywhere};
  auto result = client.stream(request, sink);
  if (progress) {
    state.done = true;
    progress(state);
  }
  if (!result) {
    if (refused || isTransportFailure(result.error()) || isRedirectRefused(result.error()))
      return fail(result.error());
    return fail(
        Error::wrapped(fmt::format("read {}: {}", url, result.error().message()), result.error()));
  }
  return body;
}

}  // namespace

Result<std::string> Fetch(const HttpClient& client, const std::string& url, uint64_t limit,
                          const ProgressFn& progress) {
  return fetchObserved(client, url, limit, {}, progress);
}

std::optional<std::string> digestFor(std::string_view sums, std::string_view name) {
  while (!sums.empty()) {
    const size_t newline = sums.find('\n');
    std::string_view line = sums.substr(0, newline);
    sums = newline == std::string_view::npos ? std::string_view() : sums.substr(newline + 1);
    if (line.size() > kMaxSumsLineBytes) break;
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto fields = splitFields(line);
    if (fields.size() != 2) continue;
    std::string_view digest = fields[0];
    std::string_view listed = fields[1];
    if (listed.starts_with('*')) listed.remove_prefix(1);
    if (listed != name || digest.size() != 64) continue;
    std::string lowered(digest);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) {
      return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return lowered;
  }
  return std::nullopt;
}

Result<std::string> Download(const HttpClient& client, const std::string& sumsURL,
                             const std::string& url, const std::string& name, uint64_t limit,
                             const ProgressFn& progress) {
  const std::string sums = TL_TRY(Fetch(client, sumsURL, MaxSumsBytes));
  const auto want = digestFor(sums, name);
  if (!want) return fail(fmt::format("{} lists no {}", sumsURL, name));
  Sha256 hash = TL_TRY(Sha256::start());
  std::string bytes = TL_TRY(fetchObserved(
      client, url, limit, [&](std::string_view chunk) { hash.update(chunk); }, progress));
  const std::string got = TL_TRY(hash.hexDigest());
  if (got != *want) {
    return fail(fmt::format("{}: SHA-256 {} does not match the release's {}", url, got, *want));
  }
  return bytes;
}

}  // namespace tl::runtime
