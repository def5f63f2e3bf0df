#include <cstdio>

#include "cli/commands_registry.h"
#include "launch/desktop_session.h"

namespace tl::cli {

namespace {

Result<void> runDesktopSession(const Invocation& invocation,
                               const launch::desktopSessionDeps& deps) {
  auto plan = launch::prepareDesktopSession(invocation.text("node"), invocation.text("pi-entry"),
                                            invocation.args, deps);
  if (!plan) {
    return fail(Error::wrapped("desktop-session: " + plan.error().message(), plan.error()));
  }
  for (const auto& warning : plan->warnings) std::fprintf(stderr, "%s\n", warning.c_str());
  std::fflush(stderr);
  // Unwrapped, so that Pi's exit status stays the error's own exit code.
  return deps.run(std::stop_token{}, *plan);
}

}  // namespace

CommandSpec desktopSessionCommand() {
  return CommandSpec{
      .name = "desktop-session",
      .usage =
          "desktop-session --node <absolute-node> --pi-entry <absolute-cli.js> -- <pi-args...>",
      .short_description = "Launch a private Pi runtime",
      .flags =
          {
              {"node", "absolute path to the package-owned Node executable", FlagType::Text, true},
              {"pi-entry", "absolute path to the package-owned Pi CLI entrypoint", FlagType::Text,
               true},
          },
      .positionals = Positionals::Any,
      // The outside effects are put together only when the command runs,
      // not each time the command table is built.
      .action =
          [](const Invocation& invocation) {
            return runDesktopSession(invocation, launch::defaultDesktopSessionDeps());
          },
  };
}

}  // namespace tl::cli
