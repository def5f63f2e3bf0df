#include <optional>

#include "auth/account_client.h"
#include "auth/credential_store.h"
#include "base/files.h"
#include "launch/admission.h"
#include "launch/session.h"
#include "launch/web_search_npm.h"
#include "piconfig/extension_files.h"
#include "piconfig/settings_seeding.h"
#include "piconfig/web_search_package.h"
#include "runtime/ensure_pi_runtime.h"
#include "runtime/install_layout.h"
#include "runtime/node_check.h"
#include "runtime/pi_entry.h"

namespace tl::launch {

SessionDeps defaultSessionDeps() {
  return {
      .loadToken = [] { return auth::Load(); },
      .resolveConfig = [] { return config::OSResolve(); },
      .authGate = [](std::string_view token, std::string_view authHost,
                     const HttpClient& client) { return authGate(token, authHost, client); },
      .preconnect =
          [](std::string_view token, const config::Config& cfg) {
            auth::preconnectProviders(cfg.authHost, token);
          },
      .dropPreconnected = [] { closePreconnected(); },
      .reconcilePi = [] { return piconfig::reconcileManagedPiExtension(); },
      .writeEmbeddedPi = [] { return piconfig::ensurePiTarnCodexExtension(); },
      .reconcileSearch = [](bool eligible) -> Result<void> {
        const piconfig::NpmCommand npm = TL_TRY(webSearchNpm());
        TL_TRY(piconfig::reconcileManagedWebSearch(eligible, npm));
        return {};
      },
      .reconcileUI = [] { return piconfig::reconcileManagedPiUIExtension(); },
      .seedUIDefaults = [] { return piconfig::ensurePiDesktopUIDefaults(); },
      .seedDefaultModel = [] { return piconfig::ensurePiDefaultModel(); },
      .now = [] { return currentTime(); },
      .environment = [] { return processEnvironment(); },
  };
}

namespace {

// The launcher's entry file that runs Pi's bundled entry with a private
// compile cache, or nothing when the tree has no usable bundle or the file
// cannot be had: Node then runs the module script, with no cache forced on.
std::optional<std::string> bundledPiEntry(const std::string& moduleScript) {
  auto bundle = runtime::ResolveBundle();
  if (!bundle) return std::nullopt;
  auto launcherHome = config::CacheDir();
  if (!launcherHome) return std::nullopt;
  const std::string home = dirName(*launcherHome);
  auto entry = runtime::ensurePiEntry(*launcherHome,
                                      {.bundle = *bundle,
                                       .module = moduleScript,
                                       .compileCache = runtime::piCompileCachePath(home),
                                       .transformCache = runtime::piTransformCachePath(home)});
  if (!entry) return std::nullopt;
  return *entry;
}

}  // namespace

Result<SessionRuntime> resolveCLIPiRuntime(const TextSink& installOutput) {
  auto node = runtime::ResolveNode();
  if (node) {
    auto module = runtime::ResolveModule();
    if (!module) {
      return fail(Error::wrapped(runtime::MissingMessage() + ": " + module.error().message(),
                                 module.error()));
    }
    const std::string entry = bundledPiEntry(*module).value_or(*module);
    return SessionRuntime{.path = *node, .entry = entry, .privateNode = *node};
  }
  if (node.error() == runtime::ErrBundledNodeUnprovisioned()) {
    // Pi's entry point runs on the search path's node; one older than Pi
    // supports would die in a stack trace, so say so before installing or
    // starting anything.
    auto verdict = runtime::checkSearchPathNode(runtime::VerdictMemory::ReadWrite);
    if (!verdict.ok) {
      return fail(Error(runtime::nodeTooOldMessage(verdict, config::OSResolve().authHost)));
    }
    // Only a machine without a managed Node tree gets the pinned Pi tree, and
    // installing it never provisions one, so the Node lookup above stands. A
    // failed install has already said so on the output; what follows reports
    // the missing runtime in its own words.
    std::ignore = runtime::ensurePiRuntime(installOutput);
    auto pi = runtime::Resolve();
    if (!pi) {
      return fail(
          Error::wrapped(runtime::MissingMessage() + ": " + pi.error().message(), pi.error()));
    }
    // The search path's Node, as checked above, runs the launcher's entry;
    // the search path itself stays the launcher's.
    if (verdict.path.starts_with("/")) {
      if (auto entry = bundledPiEntry(*pi)) {
        return SessionRuntime{.path = verdict.path, .entry = *entry, .privateNode = ""};
      }
    }
    return SessionRuntime{.path = *pi, .entry = "", .privateNode = ""};
  }
  return fail(
      Error::wrapped("cannot resolve bundled Node: " + node.error().message(), node.error()));
}

}  // namespace tl::launch
