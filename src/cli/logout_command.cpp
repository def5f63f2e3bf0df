#include "auth/credential_store.h"
#include "cli/command_actions.h"
#include "cli/stream_sinks.h"

namespace tl::cli {

// Removes the local credentials; the server-side session is left alone.
Result<void> runLogout(const Invocation& invocation) {
  if (auto wiped = auth::wipeToken(invocation.config.launcher); !wiped)
    return fail(wrap(wiped.error(), "logout failed"));
  std::ignore = stdoutSink()("Logged out — credentials removed.\n");
  return {};
}

}  // namespace tl::cli
