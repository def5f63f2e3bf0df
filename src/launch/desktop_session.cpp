/*
 * Turns the desktop's Node path, entry script and Pi arguments into a ready plan, then runs it.
 * prepareDesktopSession checks the inputs, hands the two paths to the shared prepareSession as an
 * already resolved runtime and rewords its authentication errors. runDesktopSessionProcess starts
 * the plan and maps the child's exit to a result.
 */
#include "launch/desktop_session.h"

#include "base/process.h"
#include "launch/admission.h"
#include "launch/spawn.h"

namespace tl::launch {

Error desktopProcessExitError(int code) {
  return Error("Pi exited with status " + std::to_string(code),
               std::make_shared<DesktopProcessExitPayload>(code));
}

Result<DesktopSessionPlan> prepareDesktopSession(const std::string& nodePath,
                                                 const std::string& piEntry,
                                                 const std::vector<std::string>& piArgs,
                                                 const LaunchContext& launch,
                                                 const SessionDeps& deps) {
  TL_TRY(validateDesktopPiArgs(piArgs));
  TL_TRY(validateDesktopRuntime("Node executable", nodePath, true));
  // The entry script needs no execute bit, because Node is the program that gets started.
  TL_TRY(validateDesktopRuntime("Pi entrypoint", piEntry, false));

  // The resolver captures nodePath and piEntry by reference, so req must not be used after this
  // call returns.
  SessionRequest req{
      .piArgs = piArgs,
      // The desktop's own Node: the child keeps the launcher's search path.
      .resolveRuntime = [&]() -> Result<SessionRuntime> {
        return SessionRuntime{.path = nodePath, .entry = piEntry};
      },
      .requireManaged = true,
      .compactUI = true,
      .env = {{"PI_SKIP_VERSION_CHECK", "1"}, {"TL_DESKTOP_SESSION", "1"}},
  };
  SessionOutcome outcome = prepareSession(launch, req, deps);
  if (outcome.err) {
    const Error& err = *outcome.err;
    if (err.is(errNoSavedToken())) return fail("authentication unavailable; run `tl login`");
    if (auto refusal = sessionAccessRefusal(err)) {
      // The refusal is kept as the wrapped cause behind the new message.
      return fail(Error::wrapped("authentication unavailable: " + refusal->message(), *refusal));
    }
    return fail(err);
  }
  return DesktopSessionPlan{
      .nodePath = std::move(outcome.plan.path),
      .args = std::move(outcome.plan.args),
      .env = std::move(outcome.plan.env),
      .warnings = std::move(outcome.plan.warnings),
  };
}

Result<void> runDesktopSessionProcess(const DesktopSessionPlan& plan) {
  ProcessSpec spec{.program = plan.nodePath, .args = plan.args, .env = dedupEnv(plan.env)};
  auto exit = runInheritingStdio(spec);
  // A failure to start Node keeps its cause wrapped; a child that ran and failed carries its exit
  // code instead.
  if (!exit) {
    return fail(
        Error::wrapped("desktop-session launch failed: " + exit.error().message(), exit.error()));
  }
  if (exit->code == 0) return {};
  return fail(desktopProcessExitError(exit->code));
}

}  // namespace tl::launch
