#include "base/curl_global.h"

#include <curl/curl.h>

namespace tl {

Result<void> initCurl() {
  // A function-local static: curl_global_init runs exactly once even when
  // several threads make their first request at the same time, and before
  // any of them makes a handle.
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (code != CURLE_OK) {
    return fail(std::string("cannot initialise libcurl: ") + curl_easy_strerror(code));
  }
  return {};
}

}  // namespace tl
