// One launch's state, read once where the launch starts (the welcome gate,
// `tl --raw`, the desktop command) and handed explicitly to the screen, the
// session preparation and the hand-off: nothing is read twice and nothing
// waits in a process-wide slot.
#pragma once

#include <memory>
#include <string>

#include "base/text_sink.h"
#include "config/config.h"
#include "launch/diagnostics.h"
#include "launch/preflight.h"
#include "ui/auth_state.h"

namespace tl::launch {

struct LaunchContext {
  config::Config config{};
  // The stored session token as loaded, not trimmed; empty without one.
  std::string token{};
  // Never null; a disabled recorder records nothing.
  std::shared_ptr<LaunchDiagnostics> diagnostics{};
  // The account and update checks behind the welcome screen; none for a
  // launch without the screen.
  std::shared_ptr<LaunchPreflight> preflight{};
  // Installs that take a while (the Pi tree, the web-search package) say so
  // here first; empty: nothing is said.
  TextSink progress{};

  // A token that is not blank.
  bool loggedIn() const;
  // What the screen shows before any answer: signed in or not, unverified.
  AuthState localAuthState() const;
};

// The stored token, read without network, under `config`; the local state
// load is recorded on `diagnostics` (none: a disabled recorder).
LaunchContext openLaunchContext(config::Config config, TextSink progress,
                                std::shared_ptr<LaunchDiagnostics> diagnostics = nullptr);

// After a login: the token again and a new preflight without the update
// check. The old preflight is left to finish on its own.
void refreshLaunchAfterLogin(LaunchContext& launch, const LaunchPreflightDeps& deps);

}  // namespace tl::launch
