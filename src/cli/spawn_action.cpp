/*
 * Prepares a session from a launch context, then either returns an error or runs the planned
 * program and waits for it. The context is the invocation's when there is one, else it is opened
 * here. Warnings are printed before the outcome is examined, so they show on success and failure
 * alike.
 */
#include "cli/spawn_action.h"

#include <cstdio>
#include <optional>

#include "base/text.h"
#include "cli/stream_sinks.h"
#include "launch/diagnostics.h"
#include "launch/session.h"
#include "launch/spawn.h"

namespace tl::cli {

Result<void> runSpawn(const Invocation& invocation) {
  // The welcome gate hands over the launch it started; `tl --raw` starts
  // its own here, without the screen's timing.
  std::optional<launch::LaunchContext> raw;
  if (invocation.launch == nullptr)
    raw = launch::openLaunchContext(invocation.config, stderrSink());
  // Only a reference: `raw` has to stay alive as long as `started` and the lambda that captures it
  // are used.
  const launch::LaunchContext& started = raw ? *raw : *invocation.launch;

  launch::SessionRequest request{
      .piArgs = {},
      .resolveRuntime = [&] { return launch::resolveTerminalPiRuntime(started); },
      .requireManaged = false,
      .compactUI = false,
      .env = {},
  };
  launch::SessionOutcome prepared =
      launch::prepareSession(started, request, launch::defaultSessionDeps(started));
  for (const auto& warning : prepared.plan.warnings) {
    std::fprintf(stderr, "%s\n", safeForTerminal(warning, LineFeeds::Keep).c_str());
  }
  std::fflush(stderr);
  const auto& diagnostics = started.diagnostics;
  // A refusal is recorded as rejected and wrapped by refusalError, so handleCommandError prints it
  // without the "Error: " prefix. Other failures go back as they are, with no handoff record.
  if (prepared.err) {
    if (auto refusal = launch::sessionAccessRefusal(*prepared.err)) {
      diagnostics->record(launch::phaseSpawnHandoff, launch::outcomeRejected,
                          launch::sourceRejected);
      diagnostics->flush();
      return fail(refusalError(*refusal));
    }
    return fail(*prepared.err);
  }
  diagnostics->record(launch::phaseSpawnHandoff, launch::outcomeComplete, launch::sourceLocal);
  diagnostics->flush();
  return launch::spawnAndWait(prepared.plan.path, prepared.plan.args, prepared.plan.env);
}

}  // namespace tl::cli
