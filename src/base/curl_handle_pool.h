// The idle libcurl handles of one HttpConnections. A handle keeps its
// connections open after a request, so the next request to the same origin
// (scheme, host and port) on that handle goes out on the open connection
// instead of a new TCP and TLS handshake. A handle serves one request at a
// time: any thread takes one, uses it alone and gives it back, so no
// connection is ever shared by two requests at once.
#pragma once

#include <curl/curl.h>

#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace tl {

class CurlHandlePool {
 public:
  CurlHandlePool() = default;
  // Closes the idle handles and their connections.
  ~CurlHandlePool();
  CurlHandlePool(const CurlHandlePool&) = delete;
  CurlHandlePool& operator=(const CurlHandlePool&) = delete;

  // An idle handle that last served `origin`, else a new one; either way with
  // every option at its default. Null only when libcurl cannot make a handle.
  // Call only once initCurl() has succeeded.
  CURL* take(std::string_view origin);
  // Keeps the handle (and its open connections) for the next request to
  // `origin`; a handle beyond the few kept per origin is closed.
  void giveBack(std::string_view origin, CURL* handle);

 private:
  std::mutex mutex_;
  std::multimap<std::string, CURL*, std::less<>> idle_;
};

// "scheme://host:port" of an absolute URL, the key under which its handles
// are kept; empty when the URL does not parse.
std::string urlOrigin(std::string_view url);

}  // namespace tl
