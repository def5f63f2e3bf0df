// The libcurl functions tl calls, bound when the first request or URL needs
// them (see shared_library.h) rather than by the dynamic loader at start.
#pragma once

#include <curl/curl.h>

#include "base/error.h"

namespace tl {

struct CurlLibrary {
  // Members take the names of the C functions they hold, less the library's
  // prefix, so that a search for a function finds where it is bound.
  // NOLINTBEGIN(readability-identifier-naming)
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_reset) easy_reset = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_url) url = nullptr;
  decltype(&::curl_url_cleanup) url_cleanup = nullptr;
  decltype(&::curl_url_set) url_set = nullptr;
  decltype(&::curl_url_get) url_get = nullptr;
  decltype(&::curl_url_strerror) url_strerror = nullptr;
  decltype(&::curl_free) free = nullptr;
  decltype(&::curl_version_info) version_info = nullptr;
  // NOLINTEND(readability-identifier-naming)
};

// The oldest libcurl that knows every option the client sets
// (CURLOPT_PROTOCOLS_STR came with 7.85.0).
inline constexpr unsigned kOldestCurlVersion = 0x075500;

// Refuses a libcurl older than kOldestCurlVersion; `versionNum` and
// `version` are what curl_version_info reports.
[[nodiscard]] Result<void> checkCurlVersion(unsigned versionNum, const char* version);

// libcurl loaded, new enough, globally initialised and bound, once per
// process; the error names the library or function that was missing, or
// the version found.
[[nodiscard]] Result<const CurlLibrary*> curlLibrary();

}  // namespace tl
