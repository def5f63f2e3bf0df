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

// Only a value that is one whole decimal number counts: "12, 12" stops at the comma and a number
// past 64 bits overflows, so neither gives a length. The transfer still runs then, just without a
// total. Names are compared in lower case only.
std::optional<uint64_t> announcedLength(const HttpHeaders& headers) {
  for (const auto& [name, value] : headers) {
    if (name != "content-length") continue;
    uint64_t length = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (ec == std::errc() && end == value.data() + value.size()) return length;
  }
  return std::nullopt;
}

// Where a body goes: `begin` learns the announced length (if any) before
// the first byte, `write` takes every piece in order.
struct BodySink {
  std::function<void(std::optional<uint64_t> announced)> begin{};
  ChunkSink write;
};

Result<void> fetchInto(const HttpClient& client, const std::string& url, uint64_t limit,
                       const BodySink& body, const ProgressFn& progress) {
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
    if (body.begin) body.begin(state.total);
    if (progress) progress(state);
    return {};
  };
  sink.onBody = [&](std::string_view chunk) -> Result<void> {
    // The first byte beyond the limit ends the transfer; it is never kept.
    if (chunk.size() > limit - state.received) {
      refused = true;
      return fail(fmt::format("{} is larger than {} bytes", url, limit));
    }
    if (auto written = body.write(chunk); !written) {
      refused = true;
      return written;
    }
    state.received += chunk.size();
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
  return {};
}

BodySink collectingInto(std::string& out, uint64_t limit) {
  return {.begin =
              [&out, limit](std::optional<uint64_t> announced) {
                if (announced) out.reserve(std::min({*announced, limit, kMaxReserveBytes}));
              },
          .write = [&out](std::string_view chunk) -> Result<void> {
            out.append(chunk);
            return {};
          }};
}

// The list first, then the file, hashed on its way to `body`.
Result<void> downloadVerified(const HttpClient& client, const std::string& sumsURL,
                              const std::string& url, const std::string& name, uint64_t limit,
                              const BodySink& body, const ProgressFn& progress) {
  const std::string sums = TL_TRY(fetchAtMost(client, sumsURL, MaxSumsBytes));
  const auto want = digestFor(sums, name);
  if (!want) return fail(fmt::format("{} lists no {}", sumsURL, name));
  Sha256 hash = TL_TRY(Sha256::start());
  const BodySink hashed{.begin = body.begin, .write = [&](std::string_view chunk) {
                          hash.update(chunk);
                          return body.write(chunk);
                        }};
  TL_TRY(fetchInto(client, url, limit, hashed, progress));
  const std::string got = TL_TRY(hash.hexDigest());
  if (got != *want) {
    return fail(fmt::format("{}: SHA-256 {} does not match the release's {}", url, got, *want));
  }
  return {};
}

}  // namespace

Result<std::string> fetchAtMost(const HttpClient& client, const std::string& url, uint64_t limit,
                                const ProgressFn& progress) {
  std::string body;
  TL_TRY(fetchInto(client, url, limit, collectingInto(body, limit), progress));
  return body;
}

// The first line wins that has exactly two fields, the wanted name and a 64-character digest;
// blank lines are skipped. A leading * on the name, sha256sum's mark for binary mode, is dropped
// before the comparison.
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

Result<std::string> downloadVerified(const HttpClient& client, const std::string& sumsURL,
                                     const std::string& url, const std::string& name,
                                     uint64_t limit, const ProgressFn& progress) {
  std::string bytes;
  TL_TRY(
      downloadVerified(client, sumsURL, url, name, limit, collectingInto(bytes, limit), progress));
  return bytes;
}

Result<void> downloadVerifiedInto(const HttpClient& client, const std::string& sumsURL,
                                  const std::string& url, const std::string& name, uint64_t limit,
                                  const ChunkSink& write, const ProgressFn& progress) {
  return downloadVerified(client, sumsURL, url, name, limit, BodySink{.write = write}, progress);
}

}  // namespace tl::runtime
