#include <cstdio>

#include "cli/command_actions.h"
#include "launch/desktop_session.h"

namespace tl::cli {

namespace {

Result<void> runDesktopSessionWith(const Invocation& invocation,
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

Result<void> runDesktopSession(const Invocation& invocation) {
  return runDesktopSessionWith(invocation, launch::defaultDesktopSessionDeps());
}

}  // namespace tl::cli
