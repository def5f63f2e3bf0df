// A small HTTP client over libcurl: an overall time-out a caller can copy and
// shorten, no automatic retries, redirects followed, the system trust store
// (or SSL_CERT_FILE / SSL_CERT_DIR when set), proxies from the environment,
// and body limits enforced while reading.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace tl {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url{};
  HttpHeaders headers{};
  std::optional<std::string> body{};
};

struct HttpResponse {
  int status = 0;
  HttpHeaders headers;  // names lower-cased
  std::string body;     // at most the caller's limit plus one byte

  // The first header of that (lower-case) name, or empty.
  std::string header(std::string_view name) const;
};

// Receives a response as it arrives. on_headers runs once, before any body
// byte; returning an error from either callback aborts the transfer and that
// error is what the request returns.
struct HttpStreamSink {
  std::function<Result<void>(int status, const HttpHeaders& headers)> on_headers;
  std::function<Result<void>(std::string_view chunk)> on_body;
};

class HttpClient {
 public:
  using Duration = std::chrono::milliseconds;

  explicit HttpClient(Duration timeout = Duration(30000)) : timeout_(timeout) {}

  Duration timeout() const { return timeout_; }
  Duration responseHeaderTimeout() const { return header_timeout_; }
  // A copy with a different overall time-out (zero means none).
  HttpClient withTimeout(Duration timeout) const {
    HttpClient copy = *this;
    copy.timeout_ = timeout;
    return copy;
  }
  // A copy that gives up when a response's headers have not arrived this
  // long after the request went out (zero means no such limit): a server
  // that accepts and never answers costs this, not the whole time-out.
  HttpClient withResponseHeaderTimeout(Duration timeout) const {
    HttpClient copy = *this;
    copy.header_timeout_ = timeout;
    return copy;
  }

  // Sends the request and reads at most body_limit + 1 bytes of the body, so
  // the caller can tell an oversized answer without holding all of it.
  // A failure before the response headers arrived carries
  // TransportFailurePayload; a failure while reading the body does not.
  [[nodiscard]] Result<HttpResponse> send(const HttpRequest& request, size_t body_limit) const;

  // Streams the body through the sink instead of collecting it.
  [[nodiscard]] Result<void> stream(const HttpRequest& request, const HttpStreamSink& sink) const;

 private:
  Duration timeout_;
  Duration header_timeout_{0};
};

// True when the error says that no HTTP response arrived.
bool isTransportFailure(const Error& err);

}  // namespace tl
