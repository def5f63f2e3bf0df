#include "base/http.h"

#include <algorithm>
#include <cctype>
#include <chrono>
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

struct Transfer {
  const HttpStreamSink* sink = nullptr;
  HttpHeaders headers;
  long status = 0;
  bool headers_delivered = false;
  std::optional<Error> callback_error;
  const CurlLibrary* curl = nullptr;
  CURL* handle = nullptr;
  // The response header time-out: whether a status line is awaited, since when.
  std::chrono::milliseconds header_timeout{0};
  bool awaiting_headers = true;
  std::chrono::steady_clock::time_point awaiting_since = std::chrono::steady_clock::now();
  std::string target;

  Result<void> deliverHeaders() {
    if (headers_delivered) return {};
    headers_delivered = true;
    curl->easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (sink->on_headers) return sink->on_headers(static_cast<int>(status), headers);
    return {};
  }
};

size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  // A new status line starts the headers of the next response (a redirect
  // or an interim answer): keep only the final response's headers.
  if (line.starts_with("HTTP/")) {
    t->headers.clear();
    t->awaiting_headers = false;
    return size * count;
  }
  if (line == "\r\n" || line == "\n") {
    // After an interim answer or a redirect that is followed, the next
    // response's headers are awaited afresh.
    long status = 0;
    t->curl->easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || (status >= 300 && status < 400)) {
      t->awaiting_headers = true;
      t->awaiting_since = std::chrono::steady_clock::now();
    }
    return size * count;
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
  return size * count;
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

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->awaiting_headers ||
      std::chrono::steady_clock::now() - t->awaiting_since < t->header_timeout) {
    return 0;
  }
  t->callback_error = Error(t->target + ": timeout awaiting response headers",
                            std::make_shared<TransportFailurePayload>());
  return 1;
}

std::string describeCurlFailure(const CurlLibrary& curl, CURLcode code, const char* detail) {
  std::string text = curl.easy_strerror(code);
  if (detail != nullptr && detail[0] != '\0') {
    text = detail;
  }
  return text;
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

Result<void> HttpClient::stream(const HttpRequest& request, const HttpStreamSink& sink) const {
  auto loaded = curlLibrary();
  if (!loaded) {
    return fail(Error::wrapped("cannot start HTTP request: " + loaded.error().message(),
                               loaded.error(), std::make_shared<TransportFailurePayload>()));
  }
  const CurlLibrary* curl = *loaded;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl->easy_init(), curl->easy_cleanup);
  if (!handle)
    return fail(Error("cannot start HTTP request", std::make_shared<TransportFailurePayload>()));
  CURL* h = handle.get();

  Transfer transfer;
  transfer.sink = &sink;
  transfer.curl = curl;
  transfer.handle = h;
  char error_buffer[CURL_ERROR_SIZE] = {};

  curl->easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl->easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl->easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl->easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl->easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl->easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl->easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl->easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeaderLine);
  curl->easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl->easy_setopt(h, CURLOPT_WRITEFUNCTION, onBodyChunk);
  curl->easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl->easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  if (timeout_.count() > 0)
    curl->easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
  curl->easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 30000L);
  if (header_timeout_.count() > 0) {
    transfer.header_timeout = header_timeout_;
    transfer.target = request.method + " \"" + request.url + "\"";
    curl->easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl->easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    curl->easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }

  const std::string cert_file = getEnv("SSL_CERT_FILE");
  if (!cert_file.empty()) curl->easy_setopt(h, CURLOPT_CAINFO, cert_file.c_str());
  const std::string cert_dir = getEnv("SSL_CERT_DIR");
  if (!cert_dir.empty()) curl->easy_setopt(h, CURLOPT_CAPATH, cert_dir.c_str());

  if (request.method == "GET") {
    curl->easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl->easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    curl->easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    curl->easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
    curl->easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                      static_cast<curl_off_t>(request.body->size()));
  } else if (request.method != "GET" && request.method != "HEAD") {
    // A bodiless POST still says "Content-Length: 0"; some servers refuse it otherwise.
    curl->easy_setopt(h, CURLOPT_POSTFIELDS, "");
    curl->easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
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
  curl->easy_setopt(h, CURLOPT_HTTPHEADER, header_list);

  const CURLcode code = curl->easy_perform(h);
  if (transfer.callback_error) return fail(*transfer.callback_error);
  const std::string target = request.method + " \"" + request.url + "\"";
  if (code != CURLE_OK) {
    std::string message = target + ": " + describeCurlFailure(*curl, code, error_buffer);
    long status = 0;
    curl->easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (!transfer.headers_delivered && status == 0) {
      return fail(Error(std::move(message), std::make_shared<TransportFailurePayload>()));
    }
    // The response had begun: this is a failure while reading the body.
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
