#include "auth/credential_store.h"
#include "cli/commands_registry.h"
#include "cli/stream_sinks.h"

namespace tl::cli {

// Removes the local credentials; the server-side session is left alone.
CommandSpec logoutCommand() {
  return CommandSpec{
      .name = "logout",
      .short_description = "Wipe cached credentials",
      .long_description = "Remove ~/.tarnline/token and the cached relay CA certificate.",
      .positionals = Positionals::Ignored,
      .action = [](const Invocation&) -> Result<void> {
        if (auto wiped = auth::Wipe(); !wiped) return fail(wrap(wiped.error(), "logout failed"));
        std::ignore = stdoutSink()("Logged out — credentials removed.\n");
        return {};
      },
  };
}

}  // namespace tl::cli
