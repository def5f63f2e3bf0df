/*
 * Splits a URL through libcurl's URL API: parseUrl loads the text into one handle, and urlPart
 * copies each part out of it. The returned strings own their text, so they outlive the handle.
 */
#include "base/url.h"

#include <curl/curl.h>

#include <memory>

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

}  // namespace tl
