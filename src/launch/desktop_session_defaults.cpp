// The desktop session's real outside effects.
#include "auth/credential_store.h"
#include "config/config.h"
#include "launch/admission.h"
#include "launch/desktop_session.h"
#include "piconfig/extension_files.h"
#include "piconfig/settings_seeding.h"
#include "piconfig/web_search_package.h"

namespace tl::launch {

namespace {

sessionDeps terminalDefaults() {
  return sessionDeps{
      .loadToken = [] { return auth::Load(); },
      .resolveConfig = [] { return config::OSResolve(); },
      .authGate = [](std::string_view token, std::string_view host,
                     const HttpClient& client) { return authGate(token, host, client); },
      .reconcilePi = [] { return piconfig::reconcileManagedPiExtension(); },
      .writeEmbeddedPi = [] { return piconfig::ensurePiTarnCodexExtension(); },
      .reconcileSearch = [](bool eligible) -> Result<void> {
        auto state = piconfig::reconcileManagedWebSearch(eligible);
        if (!state) return fail(state.error());
        return {};
      },
      .reconcileUI = [] { return piconfig::reconcileManagedPiUIExtension(); },
      .seedUIDefaults = [] { return piconfig::ensurePiDesktopUIDefaults(); },
      .seedDefaultModel = [] { return piconfig::ensurePiDefaultModel(); },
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
