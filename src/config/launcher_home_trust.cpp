#include "config/launcher_home_trust.h"

#include "base/files.h"
#include "base/private_folder.h"

namespace tl::config {

namespace {

bool isRefusal(const Error& err) {
  return err.find<UntrustedPathPayload>() != nullptr;
}

}  // namespace

Result<void> requireUsersLauncherHome(const LauncherLayout& layout) {
  auto home = openUsersFolderBehindLinks(layout.launcherHome());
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
  auto token = requireUsersFileBehindLink(layout.tokenFile());
  if (!token && isRefusal(token.error())) return fail(token.error());
  return {};
}

}  // namespace tl::config
