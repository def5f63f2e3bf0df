// The desktop session's real outside effects.
#include "auth/credential_store.h"
#include "config/config.h"
#include "launch/admission.h"
#include "launch/desktop_session.h"

namespace tl::launch {

namespace {

// Stands in for a managed-file step whose code is not part of this build.
Result<std::string> unavailablePath(std::string_view what) {
  return fail(std::string(what) + " is not available in this build yet");
}

sessionDeps terminalDefaults() {
  return sessionDeps{
      .loadToken = [] { return auth::Load(); },
      .resolveConfig = [] { return config::OSResolve(); },
      .authGate = [](std::string_view token, std::string_view host,
                     const HttpClient& client) { return authGate(token, host, client); },
      .reconcilePi = [] { return unavailablePath("the managed Pi extension"); },
      .writeEmbeddedPi = [] { return unavailablePath("the private Pi relay extension"); },
      .reconcileSearch = [](bool) -> Result<void> {
        return fail("the managed Pi web search is not available in this build yet");
      },
      .reconcileUI = [] { return unavailablePath("the managed Pi compact UI"); },
      .seedUIDefaults = {},
      .seedDefaultModel = []() -> Result<void> { return {}; },
      .now = [] { return std::chrono::system_clock::now(); },
      .environment = [] { return processEnvironment(); },
  };
}

}  // namespace

sessionDeps desktopSessionDeps::core() const {
  return core(terminalDefaults());
}

desktopSessionDeps defaultDesktopSessionDeps() {
  sessionDeps d = terminalDefaults();
  return desktopSessionDeps{
      .loadToken = d.loadToken,
      .resolveConfig = d.resolveConfig,
      .authGate = d.authGate,
      .reconcilePi = d.reconcilePi,
      .reconcileSearch = d.reconcileSearch,
      .reconcileUI = d.reconcileUI,
      .seedUIDefaults = d.seedUIDefaults,
      .now = d.now,
      .run = runDesktopSessionProcess,
  };
}

}  // namespace tl::launch
