/*
 * Fills a LaunchContext from the configuration and the stored token, and renews its
 * token-dependent parts after a login. openLaunchContext leaves the preflight empty;
 * refreshLaunchAfterLogin reloads the token first, then starts a preflight with it.
 */
#include "launch/launch_context.h"

#include <chrono>

#include "auth/credential_store.h"
#include "base/text.h"

namespace tl::launch {

bool LaunchContext::loggedIn() const {
  return !trimSpace(token).empty();
}

AuthState LaunchContext::localAuthState() const {
  // Nothing has confirmed the token at this point, so a usable one sets both flags and a blank one
  // sets neither.
  return AuthState{.loggedIn = loggedIn(), .identityUnverified = loggedIn()};
}

LaunchContext openLaunchContext(config::Config config, TextSink progress,
                                std::shared_ptr<LaunchDiagnostics> diagnostics) {
  if (!diagnostics) {
    diagnostics = std::make_shared<LaunchDiagnostics>(
        false, Clock{}, [](std::string_view) -> Result<void> { return {}; });
  }
  // The token has to be read before config is moved into the context below.
  std::string token = auth::storedTokenOrEmpty(config.launcher);
  LaunchContext launch{.config = std::move(config),
                       .token = std::move(token),
                       .diagnostics = std::move(diagnostics),
                       .preflight = nullptr,
                       .progress = std::move(progress)};
  launch.diagnostics->record(phaseLocalStateLoad, outcomeComplete, sourceLocal);
  return launch;
}

void refreshLaunchAfterLogin(LaunchContext& launch, const LaunchPreflightDeps& deps) {
  launch.token = auth::storedTokenOrEmpty(launch.config.launcher);
  recordLaunch(deps.diagnostics, phaseLocalStateLoad, outcomeComplete, sourceLocal);
  launch.preflight = startLaunchPreflight(launch.token, launch.config.accessCheckHost, false, deps);
}

}  // namespace tl::launch
