/*
 * Derives cache file paths from a SHA-256 of base URL and token, and removes those files after a
 * provider fetch. fetchProvidersLive asks the service first and clears second, so the outcome of
 * the fetch decides whether the files go. Failures while clearing are dropped and never change the
 * fetch's result.
 */
#include <string>
#include <tuple>

#include "auth/account_client.h"
#include "auth/credential_store.h"
#include "base/files.h"
#include "base/sha256.h"
#include "config/launcher_layout.h"

namespace tl::auth {

Result<std::string> authCacheKey(std::string_view baseURL, std::string_view token) {
  Sha256 digest = TL_TRY(Sha256::start());
  digest.update(baseURL);
  // The zero byte marks where the URL ends: without it "ab" + "c" and "a" + "bc" would give one
  // key. The explicit length 1 is needed, as a view built from the bare literal would be empty.
  digest.update(std::string_view("\0", 1));
  digest.update(token);
  return digest.hexDigest();
}

Result<std::string> authCachePath(const config::LauncherHome& launcher, std::string_view kind,
                                  std::string_view baseURL, std::string_view token) {
  const config::LauncherLayout layout = TL_TRY(launcher.asGiven);
  const std::string key = TL_TRY(authCacheKey(baseURL, token));
  return layout.authCacheFile(kind, key);
}

void removeAuthCacheFile(const config::LauncherHome& launcher, std::string_view kind,
                         std::string_view baseURL, std::string_view token) {
  auto path = authCachePath(launcher, kind, baseURL, token);
  // Without a launcher home or a digest there is no path, hence nothing to remove.
  if (!path) return;
  std::ignore = removePath(*path);  // best effort: a leftover file is only clutter
}

void clearAuthCache(const config::LauncherHome& launcher, std::string_view kind,
                    std::string_view baseURL, std::string_view token) {
  removeAuthCacheFile(launcher, kind, baseURL, token);
  // Same key, second kind: "providers" also clears "providers-transient".
  removeAuthCacheFile(launcher, std::string(kind) + "-transient", baseURL, token);
}

Result<std::vector<ProviderInfo>> fetchProvidersLive(const config::LauncherHome& launcher,
                                                     std::string_view baseURL,
                                                     std::string_view token,
                                                     const HttpClient& client) {
  auto providers = FetchProviders(baseURL, token, client);
  // Any other failure, such as a 500 status, leaves the files in place.
  if (providers || providers.error().is(ErrNotLoggedIn())) {
    clearAuthCache(launcher, "providers", baseURL, token);
  }
  return providers;
}

}  // namespace tl::auth
