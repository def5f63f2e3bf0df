#include "base/curl_handle_pool.h"

#include <algorithm>
#include <cctype>

#include "base/url.h"

namespace tl {

namespace {
// Two requests to one origin at the same time are the most a launch makes
// (the welcome screen's account check and the launch's own admission).
constexpr size_t kIdlePerOrigin = 2;

std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}
}  // namespace

CurlHandlePool::~CurlHandlePool() {
  for (auto& [origin, handle] : idle_) curl_easy_cleanup(handle);
}

CURL* CurlHandlePool::take(std::string_view origin) {
  {
    std::lock_guard lock(mutex_);
    if (auto found = idle_.find(origin); !origin.empty() && found != idle_.end()) {
      CURL* handle = found->second;
      idle_.erase(found);
      return handle;
    }
  }
  return curl_easy_init();
}

void CurlHandlePool::giveBack(std::string_view origin, CURL* handle) {
  if (handle == nullptr) return;
  // Options go back to their defaults (no pointer into the finished request
  // stays behind); open connections stay.
  curl_easy_reset(handle);
  if (!origin.empty()) {
    std::lock_guard lock(mutex_);
    if (idle_.count(origin) < kIdlePerOrigin) {
      idle_.emplace(std::string(origin), handle);
      return;
    }
  }
  curl_easy_cleanup(handle);
}

std::string urlOrigin(std::string_view url) {
  auto parts = parseUrl(url);
  if (!parts || parts->host.empty()) return {};
  const std::string scheme = lower(parts->scheme);
  std::string port = parts->port;
  if (port.empty()) port = scheme == "https" ? "443" : scheme == "http" ? "80" : "";
  return scheme + "://" + lower(parts->host) + ":" + port;
}

}  // namespace tl
