#include "config/launcher_home_trust.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "base/files.h"
#include "base/private_folder.h"

namespace tl::config {

namespace {

bool isRefusal(const Error& err) {
  return err.find<UntrustedPathPayload>() != nullptr;
}

}  // namespace

Result<void> requireUsersLauncherHome(const std::string& launcherHome) {
  auto home = openUsersFolderBehindLinks(launcherHome);
  if (!home) {
    if (isRefusal(home.error())) return fail(home.error());
    return {};
  }
  // What another user left in a home that was once open to them stays
  // theirs after the home is narrowed.
  if (auto entries = requireUsersEntries(*home); !entries && isRefusal(entries.error())) {
    return fail(entries.error());
  }
  // The token is sent as the user's own: a link in its place must lead to a
  // file of the user's too.
  struct stat token;
  if (::fstatat(home->fd(), "token", &token, 0) == 0) {
    TL_TRY(requireUsersOwn(token, home->childPath("token")));
  }
  return {};
}

}  // namespace tl::config
