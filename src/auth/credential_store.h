// The session token on disk: the token file of the launcher home, owner-only. Only login
// writes it (Save), only logout removes it (Wipe); replacement is atomic with
// a backup and rollback, so a failed login never loses a working token.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "config/launcher_layout.h"

namespace tl::auth {

// No usable credential; also what a 401 from the service means.
const Error& ErrNotLoggedIn();

// The file operations a replacement uses, replaceable in tests.
struct CredentialOps {
  std::function<Result<void>(int fd, std::string_view data, const std::string& path)> write;
  std::function<Result<void>(int fd, const std::string& path)> fileSync;
  std::function<Result<void>(const std::string& from, const std::string& to)> rename;
  std::function<Result<void>(const std::string& dir)> dirSync;
};
CredentialOps realCredentialOps();

// Under `launcher` as given: "cannot determine home dir: ..." without a home.
[[nodiscard]] Result<std::string> tokenPath(const config::LauncherHome& launcher);

// Far above any real token: a larger file is not one. The token is read
// only from a regular file (a link to one is followed) of at most this size.
inline constexpr size_t kTokenFileLimit = 64 * 1024;

// Makes the token's folder, or checks the one there, as saving the token
// does first: login runs it before a pairing starts, so that a home where no
// token could be kept fails before the service issues one.
[[nodiscard]] Result<void> prepareCredentialFolder(const config::LauncherHome& launcher);
[[nodiscard]] Result<void> saveToken(const config::LauncherHome& launcher, std::string_view token);
[[nodiscard]] Result<std::string> loadToken(const config::LauncherHome& launcher);
// The stored token as it is in the file, or the empty text when there is
// none or it cannot be read: either way there is no session to use.
[[nodiscard]] std::string storedTokenOrEmpty(const config::LauncherHome& launcher);
// Removes the token and the relay's CA certificate beside it.
[[nodiscard]] Result<void> wipeToken(const config::LauncherHome& launcher);

[[nodiscard]] Result<void> saveWithOps(const std::string& path, std::string_view token,
                                       const CredentialOps& ops);
[[nodiscard]] Result<void> restoreCredential(const std::string& path, std::string_view value);

// Signed in means a token that is not blank after trimming.
bool hasUsableToken(const Result<std::string>& loaded);

}  // namespace tl::auth
