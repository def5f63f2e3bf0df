// The launcher's glue around the welcome screen: the late account answer,
// the first-render marker and the profile page.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/http.h"
#include "launch/diagnostics.h"
#include "launch/preflight.h"
#include "ui/program.h"

namespace tl::launch {

// The state to show first and, while the account check is still running, a
// command that waits for it and delivers its answer as an AccountMsg (an
// empty one when the check found nothing to say). Ready answers are folded
// in at once.
std::pair<AuthState, ui::Command> welcomeBalance(const AuthState& state,
                                                 const std::shared_ptr<launchPreflight>& preflight);

// Forwards every write to `out`, recording "first_render" before the first.
TextSink firstRenderDiagnosticWriter(TextSink out, std::shared_ptr<launchDiagnostics> diagnostics);

// Opens the profile site, signed in through a one-time web session when the
// token allows one, else its plain profile page. No error is shown.
void openProfile(std::string_view authHost, std::string_view token, const HttpClient& client,
                 const std::function<void(const std::string& url)>& open);

}  // namespace tl::launch
