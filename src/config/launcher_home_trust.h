// The launcher home holds the session token and what tl runs (the runtime
// trees, the entry file, the caches), so nothing is read or run from it
// unless the user alone can change it.
#pragma once

#include <string>

#include "base/error.h"
#include "config/launcher_layout.h"

namespace tl::config {

// Refuses the launcher home of `layout` when someone but the user could
// change it: the folder (or the one a link in its place leads to) and each
// entry directly in it must be the user's and writable by nobody else, and
// the token the user's own file. The refusal carries an UntrustedPathPayload
// and says what to do in one line. A missing home passes (whoever writes
// there makes it owner-only), and so does one that cannot be opened for
// another reason: what reads it reports that.
[[nodiscard]] Result<void> requireUsersLauncherHome(const LauncherLayout& layout);

}  // namespace tl::config
