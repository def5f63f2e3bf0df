// The launcher's client for the account side of the service: who a token
// belongs to (FetchMe), the relay provider grants (FetchProviders) and
// short-lived web sessions (MintWebSession). Each call sends the session
// token as a bearer credential, decodes only the first JSON value of the
// answer and reports failures as error values; nothing is retried here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "auth/account_records.h"
#include "base/error.h"
#include "base/http.h"
#include "config/launcher_layout.h"

namespace tl::auth {

// Answers are read up to this size; the first JSON value must fit in it.
inline constexpr size_t kAccountAnswerLimit = 1 << 20;

// GET "/v1/tl/me" on the access-check base URL. 401 gives ErrNotLoggedIn,
// 402 ErrAccessNotGranted, any other status but 200 a StatusError.
[[nodiscard]] Result<MeResult> FetchMe(std::string_view baseURL, std::string_view token,
                                       const HttpClient& client);

// GET "/v1/tl/providers" on the identity base URL, in the service's order.
[[nodiscard]] Result<std::vector<ProviderInfo>> FetchProviders(std::string_view baseURL,
                                                               std::string_view token,
                                                               const HttpClient& client);

// Opens the connection that FetchProviders with the same base URL and token
// will use, sending nothing before that call (HttpClient::preconnect).
void preconnectProviders(std::string_view baseURL, std::string_view token,
                         const HttpClient& client);

// POST "/v1/tl/web-session" on the identity base URL.
[[nodiscard]] Result<WebSession> MintWebSession(std::string_view baseURL, std::string_view token,
                                                const HttpClient& client);

// FetchProviders, then removal of the provider answer cache files for this
// base URL and token under `launcher` when the list arrived or the token was
// rejected.
[[nodiscard]] Result<std::vector<ProviderInfo>> fetchProvidersLive(
    const config::LauncherHome& launcher, std::string_view baseURL, std::string_view token,
    const HttpClient& client);

// Provider answer cache files in the launcher home: never read or written
// here, only removed, so that no stale provider answer outlives a fetch.
[[nodiscard]] Result<std::string> authCacheKey(std::string_view baseURL, std::string_view token);
[[nodiscard]] Result<std::string> authCachePath(const config::LauncherHome& launcher,
                                                std::string_view kind, std::string_view baseURL,
                                                std::string_view token);
void removeAuthCacheFile(const config::LauncherHome& launcher, std::string_view kind,
                         std::string_view baseURL, std::string_view token);
void clearAuthCache(const config::LauncherHome& launcher, std::string_view kind,
                    std::string_view baseURL, std::string_view token);

// The decoding of a 200 answer's body alone, as the calls above do it; for
// tests and fuzzing of what the service may send.
[[nodiscard]] Result<MeResult> decodeMeBody(std::string_view body);
[[nodiscard]] Result<std::vector<ProviderInfo>> decodeProvidersBody(std::string_view body);
[[nodiscard]] Result<WebSession> decodeWebSessionBody(std::string_view body);

}  // namespace tl::auth
