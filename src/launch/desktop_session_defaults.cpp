// The desktop session's real outside effects: the terminal launch's, with
// the desktop's own process runner.
#include "launch/desktop_session.h"
#include "launch/session.h"

namespace tl::launch {

SessionDeps DesktopSessionDeps::core() const {
  return core(defaultSessionDeps());
}

DesktopSessionDeps defaultDesktopSessionDeps() {
  SessionDeps d = defaultSessionDeps();
  return DesktopSessionDeps{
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
