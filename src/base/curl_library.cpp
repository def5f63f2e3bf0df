/*
 * Loads libcurl at run time, binds its functions into a table and hands out one shared table for
 * the process. The steps in loadCurl() depend on their order: open the library, bind the symbols,
 * check the version, then run the global initialisation. A failure at any step becomes the result
 * that curlLibrary() reports.
 */
#include "base/curl_library.h"

#include <fmt/format.h>

#include "base/shared_library.h"

namespace tl {

namespace {

// libcurl's ABI has kept this soname since 7.16.
constexpr const char* kCurlSoname = "libcurl.so.4";
// The pointer types come from the headers compiled against, so those must belong to a major
// version that goes with the soname above.
static_assert(LIBCURL_VERSION_MAJOR == 7 || LIBCURL_VERSION_MAJOR == 8);

Result<CurlLibrary> loadCurl() {
  const SharedLibrary library = TL_TRY(SharedLibrary::open(kCurlSoname));
  CurlLibrary curl;
  // These two are needed only during loading, so they are locals; the version function is bound a
  // second time into the table for later callers.
  decltype(&::curl_global_init) globalInit = nullptr;
  decltype(&::curl_version_info) versionInfo = nullptr;
  TL_TRY(allBound({
      library.bind("curl_global_init", globalInit),
      library.bind("curl_version_info", versionInfo),
      library.bind("curl_easy_init", curl.easy_init),
      library.bind("curl_easy_cleanup", curl.easy_cleanup),
      library.bind("curl_easy_reset", curl.easy_reset),
      library.bind("curl_easy_setopt", curl.easy_setopt),
      library.bind("curl_easy_perform", curl.easy_perform),
      library.bind("curl_easy_getinfo", curl.easy_getinfo),
      library.bind("curl_easy_strerror", curl.easy_strerror),
      library.bind("curl_slist_append", curl.slist_append),
      library.bind("curl_slist_free_all", curl.slist_free_all),
      library.bind("curl_url", curl.url),
      library.bind("curl_url_cleanup", curl.url_cleanup),
      library.bind("curl_url_set", curl.url_set),
      library.bind("curl_url_get", curl.url_get),
      library.bind("curl_url_strerror", curl.url_strerror),
      library.bind("curl_free", curl.free),
      library.bind("curl_version_info", curl.version_info),
  }));
  const curl_version_info_data* info = versionInfo(CURLVERSION_NOW);
  if (info == nullptr) return fail(libraryUnavailable("cannot use libcurl: it reports no version"));
  // Checked before the global initialisation, so a library that is too old is refused without
  // being set up.
  TL_TRY(checkCurlVersion(info->version_num, info->version));
  // Done once, before any handle exists: curl_global_init is not thread-safe.
  if (const CURLcode code = globalInit(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    // The bindings have succeeded by now, so easy_strerror can be called.
    return fail(
        libraryUnavailable(std::string("cannot initialise libcurl: ") + curl.easy_strerror(code)));
  }
  return curl;
}

}  // namespace

Result<void> checkCurlVersion(unsigned versionNum, const char* version) {
  // The number packs major, minor and patch into one byte each, so a plain comparison orders
  // versions. 0x075500 unpacks below to 7, 0x55 = 85 and 0, printed as 7.85.0.
  if (versionNum >= kOldestCurlVersion) return {};
  return fail(libraryUnavailable(
      fmt::format("cannot use {} {}: tl needs {}.{}.{} or newer", kCurlSoname,
                  version != nullptr ? version : "of unknown version", kOldestCurlVersion >> 16,
                  (kOldestCurlVersion >> 8) & 0xFF, kOldestCurlVersion & 0xFF)));
}

Result<const CurlLibrary*> curlLibrary() {
  // A function-local static: initialised exactly once even when several
  // threads make their first request at the same time.
  static const Result<CurlLibrary> loaded = loadCurl();
  // A failed load is kept as well: later calls return the same error without trying again.
  if (!loaded) return fail(loaded.error());
  return &*loaded;
}

}  // namespace tl
