// The desktop application's own launch: its Node executable and Pi entry
// script, a few session lifecycle arguments for Pi, the managed transport
// made mandatory and the compact tool display on.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "launch/child_env.h"
#include "launch/desktop_validation.h"
#include "launch/session.h"

namespace tl::launch {

struct DesktopSessionPlan {
  std::string nodePath{};
  std::vector<std::string> args{};
  EnvList env{};
  std::vector<std::string> warnings{};
};

// The child's status became the launcher's: "Pi exited with status N",
// reporting N (-1 for a signal) as the exit code of this error itself.
struct DesktopProcessExitPayload : ExitCodePayload {
  using ExitCodePayload::ExitCodePayload;
};
Error desktopProcessExitError(int code);

// Validates the paths and Pi arguments, then prepares the launch's session
// with the desktop's runtime, as the terminal launch does with its own. An
// empty reconcileUI or seedUIDefaults skips that step. Refusals read
// "authentication unavailable...". No warnings survive a failure.
[[nodiscard]] Result<DesktopSessionPlan> prepareDesktopSession(
    const std::string& nodePath, const std::string& piEntry, const std::vector<std::string>& piArgs,
    const LaunchContext& launch, const SessionDeps& deps);

// Runs the plan's Node with its arguments and exactly its environment, in
// the launcher's working folder; a non-zero exit or a signal becomes
// desktopProcessExitError.
[[nodiscard]] Result<void> runDesktopSessionProcess(const DesktopSessionPlan& plan);

}  // namespace tl::launch
