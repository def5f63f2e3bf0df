// A small HTTP client over libcurl: an overall time-out a caller can copy and
// shorten, no automatic retries, redirects followed only where the request's
// policy allows (see RedirectPolicy), the system trust store
// (or the SSL_CERT_FILE / SSL_CERT_DIR the caller hands in), proxies from the
// environment (libcurl reads them, with whatever authentication scheme the
// proxy asks for; their credentials, as the caller hands them in, never
// appear in an error), and body limits enforced while reading.
//
// Connections stay open between requests, in the HttpConnections the client
// is given (the process's one, which every thread's clients share): a
// request to an origin that an earlier one left an idle connection to goes
// out on it (unless the server has closed it meanwhile: then on a new one),
// never on a connection another request is using. A request is sent at most
// once: when a reused connection closes without an answer, the request fails
// instead of going out again. The trusted certificates are read once per
// process.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/platform.h"

namespace tl {

class HttpConnections;

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// Where a request may be sent on by a redirect. A redirect that the policy
// does not allow is not followed: the request fails, naming where it
// pointed (isRedirectRefused). A redirected request keeps its method and
// body whatever the status (a POST never goes on as a POST without its body).
enum class RedirectPolicy {
  // Only to the request's own origin (scheme, host and port): calls that
  // carry a credential, or whose answer decides who is signed in, must be
  // answered by the host they were meant for.
  SameOrigin,
  // From https to any https origin (downloads that are checked against a
  // digest may lie on another host); from plain http only to its own
  // origin, as SameOrigin.
  HttpsAnywhere,
};

struct HttpRequest {
  std::string method = "GET";
  std::string url{};
  HttpHeaders headers{};
  std::optional<std::string> body{};
  RedirectPolicy redirects = RedirectPolicy::SameOrigin;
};

struct HttpResponse {
  int status = 0;
  HttpHeaders headers;  // names lower-cased
  std::string body;     // at most the caller's limit plus one byte

  // The first header of that (lower-case) name, or empty.
  std::string header(std::string_view name) const;
};

// Receives a response as it arrives. onHeaders runs once, as soon as the
// final answer's headers are complete (before any body byte); returning an error from either
// callback aborts the transfer and that error is what the request returns.
struct HttpStreamSink {
  std::function<Result<void>(int status, const HttpHeaders& headers)> onHeaders;
  std::function<Result<void>(std::string_view chunk)> onBody;
};

// What the system says about requests, read by the command layer: the trust
// files that stand in for the system's (SSL_CERT_FILE, SSL_CERT_DIR; empty
// when unset) and the values of the proxy variables, whose credentials are
// cut out of error texts. libcurl takes the proxies for the connection
// itself from the environment, with its own per-scheme and no_proxy rules.
// With them travel the process's connections, which the command layer makes
// when the command starts (see base/http_connections.h).
struct HttpSystemSettings {
  std::string certFile{};
  std::string certDir{};
  std::vector<std::string> proxySettings{};
  // The system whose trust store the advice in failures describes.
  std::string_view goos = platform::goos();
  // Shared by every client made from these settings; none: the client makes
  // its own, which only its copies share.
  std::shared_ptr<HttpConnections> connections{};
};

// A download that has all but stopped: fewer than bytesPerSecond × time
// bytes of body arrive within `time` (zero for either: no such limit). Only
// the body counts; the wait for the headers has its own limit.
struct LowSpeedLimit {
  uint64_t bytesPerSecond = 0;
  std::chrono::milliseconds time{0};
};

class HttpClient {
 public:
  using Duration = std::chrono::milliseconds;

  explicit HttpClient(HttpSystemSettings system, Duration timeout = Duration(30000));

  Duration timeout() const { return timeout_; }
  Duration responseHeaderTimeout() const { return headerTimeout_; }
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
    copy.headerTimeout_ = timeout;
    return copy;
  }
  LowSpeedLimit lowSpeedLimit() const { return lowSpeed_; }
  // A copy that gives up on an answer whose body trickles slower than the
  // limit: a stalled host costs its time, not the whole time-out.
  HttpClient withLowSpeedLimit(LowSpeedLimit limit) const {
    HttpClient copy = *this;
    copy.lowSpeed_ = limit;
    return copy;
  }

  // Sends the request and reads at most bodyLimit + 1 bytes of the body, so
  // the caller can tell an oversized answer without holding all of it.
  // A failure before the response headers were complete carries
  // TransportFailurePayload (RequestNotBuiltPayload when nothing could be
  // sent: a URL that does not parse, an option libcurl refused); a failure
  // while reading the body does not.
  [[nodiscard]] Result<HttpResponse> send(const HttpRequest& request, size_t bodyLimit) const;

  // Streams the body through the sink instead of collecting it.
  [[nodiscard]] Result<void> stream(const HttpRequest& request, const HttpStreamSink& sink) const;

  // Opens, in the background, the connection (TCP and TLS) that a later
  // send() or stream() of exactly this request (method, URL, headers, body,
  // redirect policy) will go out on, and holds it unused until then: nothing is sent before
  // that call. The connection is held for at most a minute; one the server
  // has closed meanwhile is not used, and the request then opens its own.
  void preconnect(const HttpRequest& request) const;
  // Closes every connection this client's connections hold for a request
  // not yet made, with nothing sent on it.
  void closePreconnected() const;

 private:
  HttpSystemSettings system_;
  Duration timeout_;
  Duration headerTimeout_{0};
  LowSpeedLimit lowSpeed_{};
};

// The request could not be built, so nothing was sent. Still a transport
// failure: no answer arrived.
struct RequestNotBuiltPayload : TransportFailurePayload {};

// A redirect the request's policy does not allow; `location` is where it
// pointed, made absolute.
struct RedirectRefusedPayload : ErrorPayload {
  explicit RedirectRefusedPayload(std::string l) : location(std::move(l)) {}
  std::string location;
};

// True when the error says that no HTTP response arrived.
bool isTransportFailure(const Error& err);
// True when the request failed on a redirect that it may not follow.
bool isRedirectRefused(const Error& err);
// True when the error says that the request could not even be built.
bool isRequestNotBuilt(const Error& err);

}  // namespace tl
