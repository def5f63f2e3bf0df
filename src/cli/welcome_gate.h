// The welcome gate: a bare `tl` starts the launch diagnostics and the
// background preflight, then refuses, launches at once, or runs the
// interactive welcome loop.
#pragma once

#include <string>
#include <vector>

#include "config/config.h"

namespace tl::cli {

enum class GateDecision { ShowWelcome = 0, Spawn = 1, FailAuth = 2 };

// True at the first "--non-interactive" before any "--".
bool hasNonInteractiveArg(const std::vector<std::string>& args);
GateDecision decideGate(bool stdinTTY, bool loggedIn);

// Starts the launch (its timing, the stored token, the background checks)
// and runs the gate over the arguments after the program name under
// `config`, then ends the process; background tasks are not waited for.
[[noreturn]] void runWelcomeGate(const std::vector<std::string>& args,
                                 const config::Config& config);

}  // namespace tl::cli
