#include "base/http.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "base/curl_library.h"
#include "base/home.h"

namespace tl {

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

struct Transfer {
  const HttpStreamSink* sink = nullptr;
  HttpHeaders headers;
  int status = 0;  // of the response whose headers are being read
  bool headers_delivered = false;
  std::optional<Error> callback_error;

  Result<void> deliverHeaders() {
    if (headers_delivered) return {};
    headers_delivered = true;
    if (sink->on_headers) return sink->on_headers(status, headers);
    return {};
  }

  // Whether libcurl is done with the answer whose headers just ended. An
  // interim answer (1xx), a redirect it follows and a proxy's demand for
  // credentials it may answer are followed by another answer; those are
  // handed on only if their body turns out to be the final one.
  bool isFinalAnswer() const {
    if (status < 200 || status == 407) return false;
    if (status >= 300 && status < 400) {
      return std::none_of(headers.begin(), headers.end(),
                          [](const auto& header) { return header.first == "location"; });
    }
    return true;
  }
};

size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t total = size * count;
  std::string_view line(data, total);
  // A new status line starts the headers of the next response (a redirect
  // or an interim answer): keep only the final response's headers.
  if (line.starts_with("HTTP/")) {
    t->headers.clear();
    t->status = statusOfLine(line);
    return total;
  }
  if (line == "\r\n" || line == "\n") {
    // The headers are complete: the status is known before any body byte,
    // so an answer whose body breaks off or stalls still reports it.
    if (t->status != 0 && t->isFinalAnswer()) {
      if (auto r = t->deliverHeaders(); !r) {
        t->callback_error = r.error();
        return 0;
      }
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
    t->callback_error = r.error();
    return CURL_WRITEFUNC_ERROR;
  }
  if (t->sink->on_body) {
    if (auto r = t->sink->on_body(std::string_view(data, total)); !r) {
      t->callback_error = r.error();
      return CURL_WRITEFUNC_ERROR;
    }
  }
  return total;
}

std::string describeCurlFailure(const CurlLibrary& curl, CURLcode code, const char* detail) {
  if (detail != nullptr && detail[0] != '\0') return detail;
  return curl.easy_strerror(code);
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  for (size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Removes the credentials of one proxy setting from a text. The user-info
// is taken to end at the last "@", as its owner meant it; libcurl may have
// split such a URL elsewhere and named a piece of the password as the
// proxy's host, so that piece goes too.
void redactProxySetting(std::string& text, std::string_view setting) {
  const size_t last_at = setting.rfind('@');
  if (last_at == std::string_view::npos) return;
  const size_t scheme_end = setting.find("://");
  const size_t info_start =
      scheme_end != std::string_view::npos && scheme_end < last_at ? scheme_end + 3 : 0;
  const std::string_view user_info = setting.substr(info_start, last_at - info_start);
  const std::string redacted =
      std::string(setting.substr(0, info_start)) + std::string(setting.substr(last_at + 1));
  replaceAll(text, setting, redacted);
  if (!user_info.empty()) replaceAll(text, user_info, "");

  const std::string_view rest = setting.substr(info_start);
  const size_t authority_end = std::min(rest.find_first_of("/?#"), rest.size());
  const std::string_view authority = rest.substr(0, authority_end);
  const size_t split_at = authority.rfind('@');
  if (split_at == std::string_view::npos || info_start + split_at >= last_at) return;
  std::string_view host = authority.substr(split_at + 1);
  if (const size_t colon = host.find(':'); colon != std::string_view::npos)
    host = host.substr(0, colon);
  if (host.size() >= 2) replaceAll(text, host, "");
}

std::string withoutProxyCredentials(std::string text) {
  for (const char* variable :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    redactProxySetting(text, getEnv(variable));
  }
  return text;
}

// curl_easy_setopt calls that stop at the first one libcurl refuses.
class Options {
 public:
  Options(const CurlLibrary& curl, CURL* handle) : curl_(curl), handle_(handle) {}

  template <typename Value>
  void set(CURLoption option, const char* name, Value value) {
    if (failure_) return;
    if (const CURLcode code = curl_.easy_setopt(handle_, option, value); code != CURLE_OK) {
      failure_ = fmt::format("cannot set {}: {}", name, curl_.easy_strerror(code));
    }
  }
  const std::optional<std::string>& failure() const { return failure_; }

 private:
  const CurlLibrary& curl_;
  CURL* handle_;
  std::optional<std::string> failure_;
};

#define TL_SET(options, option, value) (options).set(option, #option, value)

Error requestNotBuilt(std::string message) {
  return Error(std::move(message), std::make_shared<RequestNotBuiltPayload>());
}

}  // namespace

std::string HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return {};
}

bool isTransportFailure(const Error& err) {
  return err.find<TransportFailurePayload>() != nullptr;
}

bool isRequestNotBuilt(const Error& err) {
  return err.find<RequestNotBuiltPayload>() != nullptr;
}

Result<void> HttpClient::stream(const HttpRequest& request, const HttpStreamSink& sink) const {
  auto loaded = curlLibrary();
  if (!loaded) {
    return fail(Error::wrapped("cannot start HTTP request: " + loaded.error().message(),
                               loaded.error(), std::make_shared<TransportFailurePayload>()));
  }
  const CurlLibrary* curl = *loaded;
  const std::string target = request.method + " \"" + request.url + "\"";

  // The URL is checked before anything is sent, so that one that cannot be
  // parsed reads as a request that could not be built.
  {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl->url(), curl->url_cleanup);
    if (!parsed) return fail(requestNotBuilt("cannot start HTTP request: out of memory"));
    const CURLUcode code = curl->url_set(parsed.get(), CURLUPART_URL, request.url.c_str(), 0);
    if (code != CURLUE_OK) {
      return fail(requestNotBuilt(
          withoutProxyCredentials("parse \"" + request.url + "\": " + curl->url_strerror(code))));
    }
  }

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl->easy_init(), curl->easy_cleanup);
  if (!handle) return fail(requestNotBuilt("cannot start HTTP request: out of memory"));
  CURL* h = handle.get();

  Transfer transfer;
  transfer.sink = &sink;
  char error_buffer[CURL_ERROR_SIZE] = {};

  Options options(*curl, h);
  TL_SET(options, CURLOPT_URL, request.url.c_str());
  TL_SET(options, CURLOPT_NOSIGNAL, 1L);
  TL_SET(options, CURLOPT_FOLLOWLOCATION, 1L);
  TL_SET(options, CURLOPT_MAXREDIRS, 10L);
  TL_SET(options, CURLOPT_PROTOCOLS_STR, "http,https");
  TL_SET(options, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  TL_SET(options, CURLOPT_ERRORBUFFER, error_buffer);
  TL_SET(options, CURLOPT_HEADERFUNCTION, onHeaderLine);
  TL_SET(options, CURLOPT_HEADERDATA, &transfer);
  TL_SET(options, CURLOPT_WRITEFUNCTION, onBodyChunk);
  TL_SET(options, CURLOPT_WRITEDATA, &transfer);
  TL_SET(options, CURLOPT_ACCEPT_ENCODING, "");
  // A proxy's tunnel answer is not the server's answer.
  TL_SET(options, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // Company proxies often want Digest, NTLM or Negotiate rather than Basic:
  // let libcurl pick what the proxy offers for the credentials in its URL.
  TL_SET(options, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
  if (timeout_.count() > 0)
    TL_SET(options, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
  TL_SET(options, CURLOPT_CONNECTTIMEOUT_MS, 30000L);

  const std::string cert_file = getEnv("SSL_CERT_FILE");
  if (!cert_file.empty()) TL_SET(options, CURLOPT_CAINFO, cert_file.c_str());
  const std::string cert_dir = getEnv("SSL_CERT_DIR");
  if (!cert_dir.empty()) TL_SET(options, CURLOPT_CAPATH, cert_dir.c_str());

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

  curl_slist* header_list = nullptr;
  bool has_expect = false;
  for (const auto& [name, value] : request.headers) {
    header_list = curl->slist_append(header_list, (name + ": " + value).c_str());
    if (lower(name) == "expect") has_expect = true;
  }
  // No "Expect: 100-continue" round trip on larger bodies.
  if (!has_expect) header_list = curl->slist_append(header_list, "Expect:");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers_guard(header_list,
                                                                            curl->slist_free_all);
  TL_SET(options, CURLOPT_HTTPHEADER, header_list);
  if (options.failure()) return fail(requestNotBuilt(target + ": " + *options.failure()));

  const CURLcode code = curl->easy_perform(h);
  if (transfer.callback_error) return fail(*transfer.callback_error);
  if (code != CURLE_OK) {
    std::string message =
        withoutProxyCredentials(target + ": " + describeCurlFailure(*curl, code, error_buffer));
    if (!transfer.headers_delivered) {
      return fail(Error(std::move(message), std::make_shared<TransportFailurePayload>()));
    }
    // The answer had begun: this is a failure while reading the body.
    return fail(Error(std::move(message)));
  }
  // An answer with an empty body still reports its headers.
  if (auto r = transfer.deliverHeaders(); !r) return fail(r.error());
  return {};
}
Result<HttpResponse> HttpClient::send(const HttpRequest& request, size_t body_limit) const {
  HttpResponse response;
  const size_t keep = body_limit == SIZE_MAX ? SIZE_MAX : body_limit + 1;
  bool over_limit = false;
  HttpStreamSink sink;
  sink.on_headers = [&](int status, const HttpHeaders& headers) -> Result<void> {
    response.status = status;
    response.headers = headers;
    return {};
  };
  sink.on_body = [&](std::string_view chunk) -> Result<void> {
    const size_t room = keep - response.body.size();
    response.body.append(chunk.substr(0, std::min(room, chunk.size())));
    if (response.body.size() >= keep) {
      over_limit = true;
      return fail("body limit reached");
    }
    return {};
  };
  auto result = stream(request, sink);
  if (!result && !over_limit) return fail(result.error());
  return response;
}

}  // namespace tl
