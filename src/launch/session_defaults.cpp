/*
 * Binds the hooks of session preparation to the account, Pi configuration and npm code, with the
 * launch's configuration fixed inside them. Building the hooks reconciles and requests nothing;
 * the work happens when `prepareSession` calls them. The terminal runtime resolved here carries
 * its managed Node through SessionRuntime into the web-search hook, which then need not look for
 * it again.
 */
#include "auth/account_client.h"
#include "base/process.h"
#include "launch/admission.h"
#include "launch/session.h"
#include "launch/web_search_npm.h"
#include "piconfig/agent_dir.h"
#include "piconfig/bootstrap.h"
#include "piconfig/extension_files.h"
#include "piconfig/settings_seeding.h"
#include "piconfig/web_search_package.h"
#include "runtime/pi_program.h"

namespace tl::launch {

SessionDeps defaultSessionDeps(const LaunchContext& launch) {
  const config::Config& cfg = launch.config;
  const piconfig::PiFolders folders = piconfig::piFolders(cfg);
  // Capturing this reference by value below copies the string itself, so the hooks do not point
  // into the local `folders`.
  const std::string& agentDir = folders.agentDir;
  return {
      .authGate = [](std::string_view token, std::string_view authHost,
                     const HttpClient& client) { return authGate(token, authHost, client); },
      .preconnect =
          [](std::string_view token, const config::Config& cfg) {
            auth::preconnectProviders(cfg.authHost, token, HttpClient(cfg.system.http));
          },
      .dropPreconnected = [http = cfg.system.http] { HttpClient(http).closePreconnected(); },
      .reconcilePi =
          [agentDir, enabled = cfg.managedProvider] {
            return piconfig::reconcileManagedPiExtension(agentDir, enabled);
          },
      .writeEmbeddedPi =
          [launcher = cfg.launcher] { return piconfig::ensurePiTarnCodexExtension(launcher); },
      // npm takes a while, far longer when it cannot reach its registry: the
      // launch says so on its progress sink before each web-search install,
      // as it does for the Pi install.
      .reconcileSearch = [cfg, folders, progress = launch.progress](
                             bool eligible, const SessionRuntime& runtime) -> Result<void> {
        // An unset `managedNode` makes `webSearchNpm` resolve Node itself. A set but empty one
        // means the lookup was done and found none, so npm comes from the search path without a
        // second lookup.
        const piconfig::NpmCommand npm = TL_TRY(
            runtime.managedNode ? webSearchNpmFor(cfg, *runtime.managedNode) : webSearchNpm(cfg));
        TL_TRY(piconfig::reconcileManagedWebSearch(folders, cfg.managedWebSearch, eligible,
                                                   {.npm = npm, .progress = progress}));
        return {};
      },
      .reconcileUI =
          [agentDir, enabled = cfg.compactUI] {
            return piconfig::reconcileManagedPiUIExtension(agentDir, enabled);
          },
      .seedUIDefaults = [folders] { return piconfig::ensurePiDesktopUIDefaults(folders); },
      .seedDefaultModel =
          [folders, authHost = cfg.authHost, token = launch.token, http = cfg.system.http] {
            // The catalog is handed over as a callable, so the account is asked only if the
            // seeding calls it. The inner lambda borrows the outer one's captures and must not
            // outlive it.
            return piconfig::ensurePiDefaultModel(folders, [&] {
              return piconfig::accountPiModelCatalog(folders.launcher, authHost, token, http);
            });
          },
      .clock = {},
      .environment = [] { return currentEnvironment(); },
  };
}

Result<SessionRuntime> resolveTerminalPiRuntime(const LaunchContext& launch) {
  const runtime::PiProgram program =
      TL_TRY(runtime::resolvePiProgram(launch.config, launch.progress));
  // The same Node serves two purposes: `privateNode` leads the child's search path, and
  // `managedNode` informs the web-search install. An empty string still sets the optional, which
  // marks the lookup as done.
  return SessionRuntime{.path = program.path,
                        .entry = program.entry,
                        .privateNode = program.managedNode,
                        .managedNode = program.managedNode};
}

}  // namespace tl::launch
