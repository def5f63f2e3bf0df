/*
 * Names and removes the cache files belonging to one combination of service address and token, and
 * fetches the provider list live, dropping cached copies that the outcome has overtaken; the token
 * enters a file name only through a digest.
 */
#include <string>
#include <tuple>

#include "auth/account_client.h"
#include "auth/credential_store.h"
#include "base/files.h"
#include "base/sha256.h"
#include "config/config.h"

namespace tl::auth {

Result<std::string> authCacheKey(std::string_view baseURL, std::string_view token) {
  Sha256 digest = TL_TRY(Sha256::start());
  digest.update(baseURL);
  // The zero byte marks where the address ends: without it "ab" with "c" and "a" with "bc" would
  // hash alike and share one file.
  digest.update(std::string_view("\0", 1));
  digest.update(token);
  return digest.hexDigest();
}

Result<std::string> authCachePath(std::string_view kind, std::string_view baseURL,
                                  std::string_view token) {
  const std::string home = TL_TRY(config::CacheDir());
  const std::string key = TL_TRY(authCacheKey(baseURL, token));
  return joinPath(home, "auth-cache-" + std::string(kind) + "-" + key + ".json");
}

void removeAuthCacheFile(std::string_view kind, std::string_view baseURL, std::string_view token) {
  auto path = authCachePath(kind, baseURL, token);
  if (!path) return;
  std::ignore = removePath(*path);  // best effort: a leftover file is only clutter
}

void clearAuthCache(std::string_view kind, std::string_view baseURL, std::string_view token) {
  removeAuthCacheFile(kind, baseURL, token);
  // A kind has two files, so clearing "providers" also clears "providers-transient".
  removeAuthCacheFile(std::string(kind) + "-transient", baseURL, token);
}

Result<std::vector<ProviderInfo>> fetchProvidersLive(std::string_view baseURL,
                                                     std::string_view token,
                                                     const HttpClient& client) {
  auto providers = FetchProviders(baseURL, token, client);
  // Any other failure, such as an outage, keeps the cached files, because it says nothing about
  // the list or the login.
  if (providers || providers.error().is(ErrNotLoggedIn())) {
    clearAuthCache("providers", baseURL, token);
  }
  return providers;
}

}  // namespace tl::auth
