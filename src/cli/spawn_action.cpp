#include "cli/spawn_action.h"

#include <cstdio>
#include <iostream>
#include <stop_token>

#include "cli/welcome_gate.h"
#include "launch/diagnostics.h"
#include "launch/session.h"
#include "launch/spawn.h"

namespace tl::cli {

Result<void> runSpawn(const Invocation&) {
  launch::sessionRequest request{
      .piArgs = {},
      .resolveRuntime = [] { return launch::resolveCLIPiRuntime(std::cerr); },
      .requireManaged = false,
      .compactUI = false,
      .env = {},
  };
  launch::sessionOutcome prepared = launch::prepareSession(request, launch::defaultSessionDeps());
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
