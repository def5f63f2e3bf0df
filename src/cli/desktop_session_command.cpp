#include <cstdio>

#include "cli/command_actions.h"
#include "launch/desktop_session.h"

namespace tl::cli {

Result<void> runDesktopSession(const Invocation& invocation) {
  const launch::LaunchContext session = launch::openLaunchContext(invocation.config, {});
  auto plan =
      launch::prepareDesktopSession(invocation.text("node"), invocation.text("pi-entry"),
                                    invocation.args, session, launch::defaultSessionDeps(session));
  if (!plan) {
    return fail(Error::wrapped("desktop-session: " + plan.error().message(), plan.error()));
  }
  for (const auto& warning : plan->warnings) std::fprintf(stderr, "%s\n", warning.c_str());
  std::fflush(stderr);
  // Unwrapped, so that Pi's exit status stays the error's own exit code.
  return launch::runDesktopSessionProcess(*plan);
}

}  // namespace tl::cli
