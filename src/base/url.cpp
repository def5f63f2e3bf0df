#include "base/url.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>

#include "base/text.h"

namespace tl {

namespace {

// A missing part reads as empty.
std::string urlPart(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, 0) != CURLUE_OK || value == nullptr) return {};
  std::string text(value);
  // libcurl allocates the value, so it must be released by curl_free once copied.
  curl_free(value);
  return text;
}

}  // namespace

Result<UrlParts> parseUrl(std::string_view text) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (!url) return fail("cannot parse URL: out of memory");
  const std::string owned(text);
  // The flag admits schemes libcurl cannot transfer, so callers must check the scheme themselves.
  const CURLUcode code =
      curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (code != CURLUE_OK) return fail(std::string("cannot parse URL: ") + curl_url_strerror(code));
  return UrlParts{
      .scheme = urlPart(url.get(), CURLUPART_SCHEME),
      .host = urlPart(url.get(), CURLUPART_HOST),
      .port = urlPart(url.get(), CURLUPART_PORT),
      .path = urlPart(url.get(), CURLUPART_PATH),
      .query = urlPart(url.get(), CURLUPART_QUERY),
      .fragment = urlPart(url.get(), CURLUPART_FRAGMENT),
  };
}

bool isLoopbackHost(std::string_view host) {
  std::string name(host);
  std::ranges::transform(name, name.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (name == "localhost") return true;
  if (name.size() > 2 && name.front() == '[' && name.back() == ']')
    name = name.substr(1, name.size() - 2);
  in_addr v4{};
  if (::inet_pton(AF_INET, name.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, name.c_str(), &v6) != 1) return false;
  return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
}

std::string plainHttpRemoteHost(std::string_view url) {
  auto parts = parseUrl(url);
  if (!parts || parts->host.empty() || isLoopbackHost(parts->host)) return {};
  if (!equalFold(parts->scheme, "http")) return {};
  return parts->port.empty() ? parts->host : parts->host + ":" + parts->port;
}

}  // namespace tl
