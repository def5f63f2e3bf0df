#include "cli/spawn_action.h"

#include <cstdio>
#include <stop_token>

#include "cli/stream_sinks.h"
#include "cli/welcome_gate.h"
#include "launch/diagnostics.h"
#include "launch/session.h"
#include "launch/spawn.h"
#include "piconfig/web_search_package.h"

namespace tl::cli {

namespace {

constexpr std::string_view webSearchInstallLine =
    "tl: installing the web-search package for Pi (npm ci) ...\n";

// The web-search install runs npm, which takes a while (far longer when it
// cannot reach its registry): while this launch runs, each install says so
// first, as the Pi install does.
class AnnouncedWebSearchInstall {
 public:
  AnnouncedWebSearchInstall() : inner_(piconfig::installManagedWebSearchDependencies) {
    piconfig::installManagedWebSearchDependencies =
        [inner = inner_](const piconfig::NpmCommand& npm, const std::string& staged) {
          std::fwrite(webSearchInstallLine.data(), 1, webSearchInstallLine.size(), stderr);
          std::fflush(stderr);
          return inner(npm, staged);
        };
  }
  ~AnnouncedWebSearchInstall() { piconfig::installManagedWebSearchDependencies = inner_; }
  AnnouncedWebSearchInstall(const AnnouncedWebSearchInstall&) = delete;
  AnnouncedWebSearchInstall& operator=(const AnnouncedWebSearchInstall&) = delete;

 private:
  decltype(piconfig::installManagedWebSearchDependencies) inner_;
};

}  // namespace

Result<void> runSpawn(const Invocation&) {
  launch::SessionRequest request{
      .piArgs = {},
      .resolveRuntime = [] { return launch::resolveCLIPiRuntime(stderrSink()); },
      .requireManaged = false,
      .compactUI = false,
      .env = {},
  };
  launch::SessionOutcome prepared = [&] {
    AnnouncedWebSearchInstall announced;
    return launch::prepareSession(request, launch::defaultSessionDeps());
  }();
  for (const auto& warning : prepared.plan.warnings) {
    std::fprintf(stderr, "%s\n", warning.c_str());
  }
  std::fflush(stderr);
  auto diagnostics = launch::currentLaunchDiagnostics();
  if (prepared.err) {
    if (auto refusal = launch::sessionAccessRefusal(*prepared.err)) {
      diagnostics->record(launch::phaseSpawnHandoff, launch::outcomeRejected,
                          launch::sourceRejected);
      diagnostics->flush();
      std::fprintf(stderr, "%s\n", refusal->message().c_str());
      exitProcess(1);
    }
    return fail(*prepared.err);
  }
  diagnostics->record(launch::phaseSpawnHandoff, launch::outcomeComplete, launch::sourceLocal);
  diagnostics->flush();
  return launch::Spawn(std::stop_token{}, prepared.plan.path, prepared.plan.args,
                       prepared.plan.env);
}

}  // namespace tl::cli
