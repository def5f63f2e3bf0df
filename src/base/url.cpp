#include "base/url.h"

#include <memory>

#include "base/curl_library.h"

namespace tl {

namespace {

// A missing part reads as empty.
std::string urlPart(const CurlLibrary& curl, CURLU* url, CURLUPart part) {
  char* value = nullptr;
  if (curl.url_get(url, part, &value, 0) != CURLUE_OK || value == nullptr) return {};
  std::string text(value);
  curl.free(value);
  return text;
}

}  // namespace

Result<UrlParts> parseUrl(std::string_view text) {
  // A missing libcurl is its own error, never a verdict on the URL.
  auto loaded = curlLibrary();
  if (!loaded) return fail(loaded.error());
  const CurlLibrary& curl = **loaded;
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl.url(), curl.url_cleanup);
  if (!url) return fail("cannot parse URL: out of memory");
  const std::string owned(text);
  const CURLUcode code =
      curl.url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (code != CURLUE_OK) return fail(std::string("cannot parse URL: ") + curl.url_strerror(code));
  return UrlParts{
      .scheme = urlPart(curl, url.get(), CURLUPART_SCHEME),
      .host = urlPart(curl, url.get(), CURLUPART_HOST),
      .port = urlPart(curl, url.get(), CURLUPART_PORT),
      .path = urlPart(curl, url.get(), CURLUPART_PATH),
      .query = urlPart(curl, url.get(), CURLUPART_QUERY),
      .fragment = urlPart(curl, url.get(), CURLUPART_FRAGMENT),
  };
}

}  // namespace tl
