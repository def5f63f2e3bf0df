#include "base/http.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <memory>
#include <utility>

#include "base/curl_global.h"
#include "base/curl_handle_pool.h"
#include "base/http_connections.h"
#include "base/http_transfer.h"
#include "base/open_sockets.h"
#include "base/os.h"
#include "base/text.h"
#include "base/tls_trust.h"

namespace tl {

using detail::Transfer;

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The three digits after "HTTP/x " in a status line, or 0.
int statusOfLine(std::string_view line) {
  const size_t space = line.find(' ');
  if (space == std::string_view::npos || line.size() < space + 4) return 0;
  int status = 0;
  for (size_t i = space + 1; i < space + 4; ++i) {
    if (line[i] < '0' || line[i] > '9') return 0;
    status = status * 10 + (line[i] - '0');
  }
  return status;
}

size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t total = size * count;
  std::string_view line(data, total);
  // A new status line starts the headers of the next response (a redirect
  // or an interim answer): keep only the final response's headers.
  if (line.starts_with("HTTP/")) {
    t->headers.clear();
    t->status = statusOfLine(line);
    ++t->answers;
    t->awaitingHeaders = false;
    return total;
  }
  if (line == "\r\n" || line == "\n") {
    // The headers are complete: the status is known before any body byte,
    // so an answer whose body breaks off or stalls still reports it.
    if (t->status != 0 && t->isFinalAnswer()) {
      if (auto r = t->deliverHeaders(); !r) {
        t->callbackError = r.error();
        return 0;
      }
    } else if (auto refusal = t->refusedRedirect()) {
      // Stopped here, before libcurl opens anything to where it points.
      t->callbackError = std::move(refusal);
      return 0;
    } else {
      // Another answer follows (interim, redirect, proxy credentials): its
      // headers are awaited afresh.
      t->awaitingHeaders = true;
      t->awaitingSince = std::chrono::steady_clock::now();
    }
    return total;
  }
  const size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
      value.remove_suffix(1);
    t->headers.emplace_back(lower(line.substr(0, colon)), std::string(value));
  }
  return total;
}

size_t onBodyChunk(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t total = size * count;
  if (auto r = t->deliverHeaders(); !r) {
    t->callbackError = r.error();
    return CURL_WRITEFUNC_ERROR;
  }
  if (t->sink->onBody) {
    if (auto r = t->sink->onBody(std::string_view(data, total)); !r) {
      t->callbackError = r.error();
      return CURL_WRITEFUNC_ERROR;
    }
  }
  return total;
}

std::string describeCurlFailure(CURLcode code, const char* detail) {
  if (detail != nullptr && detail[0] != '\0') return detail;
  return curl_easy_strerror(code);
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Removes the credentials of one proxy setting from a text. The user-info
// is taken to end at the last "@", as its owner meant it; libcurl may have
// split such a URL elsewhere and named a piece of the password as the
// proxy's host, so that piece goes too.
void redactProxySetting(std::string& text, std::string_view setting) {
  const size_t lastAt = setting.rfind('@');
  if (lastAt == std::string_view::npos) return;
  const size_t schemeEnd = setting.find("://");
  const size_t infoStart =
      schemeEnd != std::string_view::npos && schemeEnd < lastAt ? schemeEnd + 3 : 0;
  const std::string_view userInfo = setting.substr(infoStart, lastAt - infoStart);
  const std::string redacted =
      std::string(setting.substr(0, infoStart)) + std::string(setting.substr(lastAt + 1));
  replaceAll(text, setting, redacted);
  if (!userInfo.empty()) replaceAll(text, userInfo, "");

  const std::string_view rest = setting.substr(infoStart);
  const size_t authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
  const std::string_view authority = rest.substr(0, authorityEnd);
  const size_t splitAt = authority.rfind('@');
  if (splitAt == std::string_view::npos || infoStart + splitAt >= lastAt) return;
  std::string_view host = authority.substr(splitAt + 1);
  if (const size_t colon = host.find(':'); colon != std::string_view::npos)
    host = host.substr(0, colon);
  if (host.size() >= 2) replaceAll(text, host, "");
}

// curl_easy_setopt calls that stop at the first one libcurl refuses.
class Options {
 public:
  explicit Options(CURL* handle) : handle_(handle) {}

  template <typename Value>
  void set(CURLoption option, const char* name, Value value) {
    if (failure_) return;
    if (const CURLcode code = curl_easy_setopt(handle_, option, value); code != CURLE_OK) {
      failure_ = fmt::format("cannot set {}: {}", name, curl_easy_strerror(code));
    }
  }
  const std::optional<std::string>& failure() const { return failure_; }

 private:
  CURL* handle_;
  std::optional<std::string> failure_;
};

#define TL_SET(options, option, value) (options).set(option, #option, value)

Error requestNotBuilt(std::string message) {
  return Error(std::move(message), std::make_shared<RequestNotBuiltPayload>());
}

int onSocketOpened(void* sockets, curl_socket_t socket, curlsocktype) {
  static_cast<detail::OpenSockets*>(sockets)->opened(socket);
  return CURL_SOCKOPT_OK;
}

int onSocketClosed(void* sockets, curl_socket_t socket) {
  static_cast<detail::OpenSockets*>(sockets)->closed(socket);
  return ::close(socket);
}

// Right before a request goes out on an open connection. libcurl sends a
// request again on a fresh connection when a reused one closed without any
// answer; the server may have seen the first one, so that second send is
// refused here. A request after an answer (a redirect's, or one with the
// credentials a proxy asked for) is a new one and goes out.
int onBeforeSend(void* user, char*, char*, int remotePort, int localPort) {
  auto* t = static_cast<Transfer*>(user);
  long redirects = 0;
  curl_easy_getinfo(t->handle, CURLINFO_REDIRECT_COUNT, &redirects);
  // The redirect was judged when its headers ended; this judges the URL
  // libcurl itself made of it, before anything goes out there.
  if (redirects > 0) {
    char* effective = nullptr;
    curl_easy_getinfo(t->handle, CURLINFO_EFFECTIVE_URL, &effective);
    if (auto refusal = t->refusedRedirectTo(effective != nullptr ? effective : "")) {
      t->callbackError = std::move(refusal);
      return CURL_PREREQFUNC_ABORT;
    }
  }
  if (t->sends > 0 && redirects == t->redirectsAtLastSend && t->answers == t->answersAtLastSend) {
    t->resendRefused = true;
    return CURL_PREREQFUNC_ABORT;
  }
  if (auto gate = std::exchange(t->beforeSend, nullptr); gate && !gate()) {
    t->stoppedBeforeSend = true;
    return CURL_PREREQFUNC_ABORT;
  }
  // libcurl's own check of an idle connection misses a TLS server's close
  // (its close_notify reads as data): look for the end of stream itself.
  if (t->sends == 0) {
    const int socket = t->system->connections->sockets().withPorts(localPort, remotePort);
    if (socket >= 0 && os::socketClosedByPeer(socket)) {
      t->staleConnection = true;
      return CURL_PREREQFUNC_ABORT;
    }
  }
  ++t->sends;
  t->redirectsAtLastSend = redirects;
  t->answersAtLastSend = t->answers;
  return CURL_PREREQFUNC_OK;
}

// Whether the body has fallen below the low-speed limit for its whole time:
// each window ends as soon as enough bytes came, or fails when its time is
// up first.
bool bodyStalled(Transfer& t, std::chrono::steady_clock::time_point now, curl_off_t received) {
  if (t.lowSpeed.time.count() <= 0 || t.lowSpeed.bytesPerSecond == 0 || !t.headersDelivered)
    return false;
  const auto wanted = std::max<curl_off_t>(
      1, static_cast<curl_off_t>(t.lowSpeed.bytesPerSecond * t.lowSpeed.time.count() / 1000));
  if (!t.lowSpeedWindowStart || received < t.lowSpeedWindowBytes ||
      received - t.lowSpeedWindowBytes >= wanted) {
    t.lowSpeedWindowStart = now;
    t.lowSpeedWindowBytes = received;
    return false;
  }
  return now - *t.lowSpeedWindowStart >= t.lowSpeed.time;
}

int onProgress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  const auto now = std::chrono::steady_clock::now();
  const auto deadline = t->deadline ? t->deadline() : std::nullopt;
  if (deadline && now >= *deadline) {
    t->deadlinePassed = true;
    return 1;
  }
  if (t->headerTimeout.count() > 0 && t->awaitingHeaders &&
      now - t->awaitingSince >= t->headerTimeout) {
    t->headerTimeoutPassed = true;
    return 1;
  }
  if (bodyStalled(*t, now, received)) {
    t->stalled = true;
    return 1;
  }
  return 0;
}

// Each new TLS connection trusts the process's one store instead of a copy
// that libcurl would read from the files again.
CURLcode onSslContext(CURL*, void* sslCtx, void* user) {
  auto* t = static_cast<Transfer*>(user);
  auto store = sharedTrustStore(t->system->certFile, t->system->certDir);
  if (!store) {
    t->trustError = store.error();
    return CURLE_SSL_CACERT_BADFILE;
  }
  useTrustStore(sslCtx, *store);
  return CURLE_OK;
}

// The absolute URL a Location names when read from `base`, resolved the way
// libcurl resolves it to follow; nullopt when it names none.
std::optional<std::string> resolveLocation(const char* base, const std::string& location) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (!url || base == nullptr || curl_url_set(url.get(), CURLUPART_URL, base, 0) != CURLUE_OK)
    return std::nullopt;
  if (curl_url_set(url.get(), CURLUPART_URL, location.c_str(),
                   CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE) != CURLUE_OK)
    return std::nullopt;
  char* full = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &full, 0) != CURLUE_OK || full == nullptr)
    return std::nullopt;
  std::string text(full);
  curl_free(full);
  return text;
}

bool redirectAllowed(RedirectPolicy policy, std::string_view from, std::string_view to) {
  const std::string fromOrigin = urlOrigin(from);
  const std::string toOrigin = urlOrigin(to);
  if (toOrigin.empty()) return false;
  if (toOrigin == fromOrigin) return true;
  return policy == RedirectPolicy::HttpsAnywhere && fromOrigin.starts_with("https://") &&
         toOrigin.starts_with("https://");
}

// Idle connections a request may find closed before it takes a new one.
constexpr int kStaleConnectionTries = 3;

// The error text without the credentials of any of the proxy settings.
std::string withoutProxyCredentials(std::string text,
                                    const std::vector<std::string>& proxySettings) {
  for (const std::string& setting : proxySettings) redactProxySetting(text, setting);
  return text;
}

}  // namespace

namespace detail {

Result<void> Transfer::deliverHeaders() {
  if (headersDelivered) return {};
  headersDelivered = true;
  if (sink->onHeaders) return sink->onHeaders(status, headers);
  return {};
}

// The first Location header, the one libcurl follows; empty when there is
// none or it is empty (libcurl then follows nothing).
std::string_view locationOf(const HttpHeaders& headers) {
  for (const auto& [name, value] : headers) {
    if (name == "location") return value;
  }
  return {};
}

bool Transfer::isFinalAnswer() const {
  if (status < 200 || status == 407) return false;
  if (status >= 300 && status < 400) return locationOf(headers).empty();
  return true;
}

std::optional<Error> Transfer::refusedRedirect() const {
  if (status < 300 || status >= 400) return std::nullopt;
  const std::string location(locationOf(headers));
  if (location.empty()) return std::nullopt;
  char* current = nullptr;
  curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &current);
  // One that does not even resolve is refused as it was sent.
  return refusedRedirectTo(resolveLocation(current, location).value_or(location));
}

std::optional<Error> Transfer::refusedRedirectTo(const std::string& url) const {
  if (redirectAllowed(request->redirects, request->url, url)) return std::nullopt;
  const bool downgrade =
      urlOrigin(request->url).starts_with("https://") && urlOrigin(url).starts_with("http://");
  std::string message = fmt::format(
      "{} {}: redirected to {} ({}); not followed", request->method, quote(request->url),
      quote(url), downgrade ? "from https to plain http" : "another host, port or scheme");
  return Error(withoutProxyCredentials(std::move(message), system->proxySettings),
               std::make_shared<RedirectRefusedPayload>(url));
}

std::optional<std::string> setUpTransfer(Transfer& t, const HttpRequest& request,
                                         HttpClient::Duration timeout) {
  t.request = &request;
  Options options(t.handle);
  TL_SET(options, CURLOPT_URL, request.url.c_str());
  TL_SET(options, CURLOPT_NOSIGNAL, 1L);
  TL_SET(options, CURLOPT_FOLLOWLOCATION, 1L);
  TL_SET(options, CURLOPT_MAXREDIRS, 10L);
  TL_SET(options, CURLOPT_PROTOCOLS_STR, "http,https");
  // Each redirect is judged by the request's policy before it is followed
  // (onHeaderLine); libcurl itself never takes one from https to http.
  TL_SET(options, CURLOPT_REDIR_PROTOCOLS_STR,
         urlOrigin(request.url).starts_with("https://") ? "https" : "http");
  // libcurl turns a POST answered 301, 302 or 303 into a bodiless request
  // that a custom method still calls POST: it goes on as it was made.
  TL_SET(options, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
  TL_SET(options, CURLOPT_ERRORBUFFER, t.errorBuffer);
  TL_SET(options, CURLOPT_HEADERFUNCTION, onHeaderLine);
  TL_SET(options, CURLOPT_HEADERDATA, &t);
  TL_SET(options, CURLOPT_WRITEFUNCTION, onBodyChunk);
  TL_SET(options, CURLOPT_WRITEDATA, &t);
  TL_SET(options, CURLOPT_PREREQFUNCTION, onBeforeSend);
  TL_SET(options, CURLOPT_PREREQDATA, &t);
  // libcurl keeps the closing function and its data with each connection it
  // opens: the registry outlives every handle of its HttpConnections.
  TL_SET(options, CURLOPT_SOCKOPTFUNCTION, onSocketOpened);
  TL_SET(options, CURLOPT_SOCKOPTDATA, &t.system->connections->sockets());
  TL_SET(options, CURLOPT_CLOSESOCKETFUNCTION, onSocketClosed);
  TL_SET(options, CURLOPT_CLOSESOCKETDATA, &t.system->connections->sockets());
  TL_SET(options, CURLOPT_ACCEPT_ENCODING, "");
  // A proxy's tunnel answer is not the server's answer.
  TL_SET(options, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // Company proxies often want Digest, NTLM or Negotiate rather than Basic:
  // let libcurl pick what the proxy offers for the credentials in its URL.
  TL_SET(options, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
  if (timeout.count() > 0) TL_SET(options, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  TL_SET(options, CURLOPT_CONNECTTIMEOUT_MS, 30000L);
  if (t.deadline || t.headerTimeout.count() > 0 || t.lowSpeed.time.count() > 0) {
    TL_SET(options, CURLOPT_XFERINFOFUNCTION, onProgress);
    TL_SET(options, CURLOPT_XFERINFODATA, &t);
    TL_SET(options, CURLOPT_NOPROGRESS, 0L);
  }

  // libcurl reads no trust files itself, neither the given ones nor those
  // its build names: the context callback brings the process's one store.
  TL_SET(options, CURLOPT_SSL_CTX_FUNCTION, onSslContext);
  TL_SET(options, CURLOPT_SSL_CTX_DATA, &t);
  TL_SET(options, CURLOPT_CAINFO, static_cast<char*>(nullptr));
  TL_SET(options, CURLOPT_CAPATH, static_cast<char*>(nullptr));
  TL_SET(options, CURLOPT_CA_CACHE_TIMEOUT, 0L);

  if (request.method == "GET") {
    TL_SET(options, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    TL_SET(options, CURLOPT_NOBODY, 1L);
  } else {
    TL_SET(options, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    TL_SET(options, CURLOPT_POSTFIELDS, request.body->data());
    TL_SET(options, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  } else if (request.method != "GET" && request.method != "HEAD") {
    // A bodiless POST still says "Content-Length: 0"; some servers refuse it otherwise.
    TL_SET(options, CURLOPT_POSTFIELDS, "");
    TL_SET(options, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
  }

  curl_slist* headerList = nullptr;
  bool hasExpect = false;
  for (const auto& [name, value] : request.headers) {
    headerList = curl_slist_append(headerList, (name + ": " + value).c_str());
    if (lower(name) == "expect") hasExpect = true;
  }
  // No "Expect: 100-continue" round trip on larger bodies.
  if (!hasExpect) headerList = curl_slist_append(headerList, "Expect:");
  t.headerList = {headerList, curl_slist_free_all};
  TL_SET(options, CURLOPT_HTTPHEADER, headerList);
  return options.failure();
}

Result<void> runTransfer(Transfer& t, const HttpRequest& request) {
  const CURLcode code = curl_easy_perform(t.handle);
  if (t.callbackError) return fail(*t.callbackError);
  if (code != CURLE_OK) {
    std::string cause = describeCurlFailure(code, t.errorBuffer);
    // A root named in SSL_CERT_FILE needs no advice on how to name it.
    if (code == CURLE_PEER_FAILED_VERIFICATION && t.system->certFile.empty()) {
      if (const auto note = systemTrustNote(t.system->goos); !note.empty()) {
        cause += "; ";
        cause += note;
      }
    }
    if (t.trustError) cause = t.trustError->message();
    if (t.resendRefused) cause = "the connection closed before an answer arrived";
    if (t.staleConnection) cause = "the server had closed the connection";
    if (t.deadlinePassed) cause = "no answer within the time allowed";
    if (t.headerTimeoutPassed) cause = "timeout awaiting response headers";
    if (t.stalled) {
      cause = fmt::format("the download stalled: less than {} bytes a second for {}",
                          t.lowSpeed.bytesPerSecond, durationText(t.lowSpeed.time));
    }
    std::string message = withoutProxyCredentials(
        request.method + " \"" + request.url + "\": " + cause, t.system->proxySettings);
    if (!t.headersDelivered) {
      return fail(Error(std::move(message), std::make_shared<TransportFailurePayload>()));
    }
    // The answer had begun: this is a failure while reading the body.
    return fail(Error(std::move(message)));
  }
  // An answer with an empty body still reports its headers.
  if (auto r = t.deliverHeaders(); !r) return fail(r.error());
  return {};
}

}  // namespace detail

std::string HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return {};
}

HttpClient::HttpClient(HttpSystemSettings system, Duration timeout)
    : system_(std::move(system)), timeout_(timeout) {
  if (!system_.connections) system_.connections = std::make_shared<HttpConnections>();
}

bool isTransportFailure(const Error& err) {
  return err.find<TransportFailurePayload>() != nullptr;
}

bool isRequestNotBuilt(const Error& err) {
  return err.find<RequestNotBuiltPayload>() != nullptr;
}

bool isRedirectRefused(const Error& err) {
  return err.find<RedirectRefusedPayload>() != nullptr;
}

Result<void> HttpClient::stream(const HttpRequest& request, const HttpStreamSink& sink) const {
  if (auto ready = initCurl(); !ready) {
    return fail(Error::wrapped("cannot start HTTP request: " + ready.error().message(),
                               ready.error(), std::make_shared<TransportFailurePayload>()));
  }
  const std::string target = request.method + " \"" + request.url + "\"";

  // The URL is checked before anything is sent, so that one that cannot be
  // parsed reads as a request that could not be built.
  {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
    if (!parsed) return fail(requestNotBuilt("cannot start HTTP request: out of memory"));
    const CURLUcode code = curl_url_set(parsed.get(), CURLUPART_URL, request.url.c_str(), 0);
    if (code != CURLUE_OK) {
      return fail(requestNotBuilt(withoutProxyCredentials(
          "parse \"" + request.url + "\": " + curl_url_strerror(code), system_.proxySettings)));
    }
  }

  HttpConnections& connections = *system_.connections;
  if (auto held = detail::claimHeldRequest(connections.held(), request, sink, timeout_))
    return std::move(*held);

  const std::string origin = urlOrigin(request.url);
  CurlHandlePool& pool = connections.handles();
  CURL* handle = pool.take(origin);
  if (handle == nullptr) return fail(requestNotBuilt("cannot start HTTP request: out of memory"));
  Result<void> result;
  // A connection found closed before the request went out is closed here
  // too; the next try takes another or opens a new one.
  for (int attempt = 0;; ++attempt) {
    Transfer t;
    t.handle = handle;
    t.sink = &sink;
    t.system = &system_;
    t.headerTimeout = headerTimeout_;
    t.lowSpeed = lowSpeed_;
    if (auto failure = detail::setUpTransfer(t, request, timeout_)) {
      result = fail(requestNotBuilt(target + ": " + *failure));
      break;
    }
    if (attempt == kStaleConnectionTries) curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
    result = detail::runTransfer(t, request);
    if (!t.staleConnection || attempt == kStaleConnectionTries) break;
    curl_easy_reset(handle);
  }
  // Its connection stays open for the next request to the same origin.
  pool.giveBack(origin, handle);
  return result;
}

Result<HttpResponse> HttpClient::send(const HttpRequest& request, size_t bodyLimit) const {
  HttpResponse response;
  const size_t keep = bodyLimit == SIZE_MAX ? SIZE_MAX : bodyLimit + 1;
  bool overLimit = false;
  HttpStreamSink sink;
  sink.onHeaders = [&](int status, const HttpHeaders& headers) -> Result<void> {
    response.status = status;
    response.headers = headers;
    return {};
  };
  sink.onBody = [&](std::string_view chunk) -> Result<void> {
    const size_t room = keep - response.body.size();
    response.body.append(chunk.substr(0, std::min(room, chunk.size())));
    if (response.body.size() >= keep) {
      overLimit = true;
      return fail("body limit reached");
    }
    return {};
  };
  auto result = stream(request, sink);
  if (!result && !overLimit) return fail(result.error());
  return response;
}

}  // namespace tl
