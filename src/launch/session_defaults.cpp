#include "auth/account_client.h"
#include "launch/admission.h"
#include "launch/session.h"
#include "launch/web_search_npm.h"
#include "piconfig/bootstrap.h"
#include "piconfig/extension_files.h"
#include "piconfig/settings_seeding.h"
#include "piconfig/web_search_package.h"
#include "runtime/pi_program.h"

namespace tl::launch {

SessionDeps defaultSessionDeps(const LaunchContext& launch) {
  const config::Config& cfg = launch.config;
  return {
      .authGate = [](std::string_view token, std::string_view authHost,
                     const HttpClient& client) { return authGate(token, authHost, client); },
      .preconnect =
          [](std::string_view token, const config::Config& cfg) {
            auth::preconnectProviders(cfg.authHost, token);
          },
      .dropPreconnected = [] { closePreconnected(); },
      .reconcilePi =
          [enabled = cfg.managedProvider] {
            return piconfig::reconcileManagedPiExtension(enabled);
          },
      .writeEmbeddedPi = [] { return piconfig::ensurePiTarnCodexExtension(); },
      .reconcileSearch = [enabled = cfg.managedWebSearch, progress = launch.progress](
                             bool eligible, const SessionRuntime& runtime) -> Result<void> {
        const piconfig::NpmCommand npm =
            TL_TRY(runtime.managedNode ? webSearchNpmFor(*runtime.managedNode) : webSearchNpm());
        TL_TRY(piconfig::reconcileManagedWebSearch(enabled, eligible,
                                                   {.npm = npm, .progress = progress}));
        return {};
      },
      .reconcileUI =
          [enabled = cfg.compactUI] { return piconfig::reconcileManagedPiUIExtension(enabled); },
      .seedUIDefaults = [] { return piconfig::ensurePiDesktopUIDefaults(); },
      .seedDefaultModel =
          [authHost = cfg.authHost, token = launch.token] {
            return piconfig::ensurePiDefaultModel(
                [&] { return piconfig::accountPiModelCatalog(authHost, token); });
          },
      .now = [] { return currentTime(); },
      .environment = [] { return processEnvironment(); },
  };
}

Result<SessionRuntime> resolveTerminalPiRuntime(const LaunchContext& launch) {
  const runtime::PiProgram program =
      TL_TRY(runtime::resolvePiProgram(launch.config.authHost, launch.progress));
  return SessionRuntime{.path = program.path,
                        .entry = program.entry,
                        .privateNode = program.managedNode,
                        .managedNode = program.managedNode};
}

}  // namespace tl::launch
