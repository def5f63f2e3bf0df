// The desktop application's own launch: its Node executable and Pi entry
// script, a few session lifecycle arguments for Pi, the managed transport
// made mandatory and the compact tool display on.
#pragma once

#include <functional>
#include <stop_token>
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

// Starts the plan's child on the launcher's own standard streams and waits
// for it; a stop request kills the child.
using DesktopSessionRunner =
    std::function<Result<void>(std::stop_token ctx, const DesktopSessionPlan& plan)>;

// The desktop command's outside effects; the meanings are those of
// SessionDeps. An empty reconcileUI or seedUIDefaults skips that step; an
// empty `now` keeps the wall clock.
struct DesktopSessionDeps {
  decltype(SessionDeps::loadToken) loadToken{};
  decltype(SessionDeps::resolveConfig) resolveConfig{};
  decltype(SessionDeps::authGate) authGate{};
  decltype(SessionDeps::reconcilePi) reconcilePi{};
  decltype(SessionDeps::reconcileSearch) reconcileSearch{};
  decltype(SessionDeps::reconcileUI) reconcileUI{};
  decltype(SessionDeps::seedUIDefaults) seedUIDefaults{};
  decltype(SessionDeps::now) now{};
  DesktopSessionRunner run{};

  // `base` with this record's effects in place; the private copy of the
  // provider extension, the default-model seeding and the environment stay
  // those of `base`.
  SessionDeps core(SessionDeps base) const;
  // The same over the terminal launch's defaults.
  SessionDeps core() const;
};

DesktopSessionDeps defaultDesktopSessionDeps();

// The child's status became the launcher's: "Pi exited with status N",
// reporting N (-1 for a signal) as the exit code of this error itself.
struct DesktopProcessExitPayload : ExitCodePayload {
  using ExitCodePayload::ExitCodePayload;
};
Error desktopProcessExitError(int code);

// Validates the paths and Pi arguments, then prepares the session with the
// desktop's runtime. Refusals read "authentication unavailable...". No
// warnings survive a failure.
[[nodiscard]] Result<DesktopSessionPlan> prepareDesktopSession(
    const std::string& nodePath, const std::string& piEntry, const std::vector<std::string>& piArgs,
    const DesktopSessionDeps& deps);
// Same, with the session dependencies given as they are (for callers that
// already hold them).
[[nodiscard]] Result<DesktopSessionPlan> prepareDesktopSession(
    const std::string& nodePath, const std::string& piEntry, const std::vector<std::string>& piArgs,
    const SessionDeps& core);

// Runs the plan's Node with its arguments and exactly its environment, in
// the launcher's working folder; a non-zero exit or a signal becomes
// desktopProcessExitError.
[[nodiscard]] Result<void> runDesktopSessionProcess(std::stop_token ctx,
                                                    const DesktopSessionPlan& plan);

}  // namespace tl::launch
