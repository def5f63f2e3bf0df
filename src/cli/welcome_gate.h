// The welcome gate: a bare `tl` starts the launch diagnostics and the
// background preflight, then refuses, launches at once, or runs the
// interactive welcome loop.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "ui/auth_state.h"
#include "ui/welcome_model.h"

namespace tl::cli {

enum class GateDecision { ShowWelcome = 0, Spawn = 1, FailAuth = 2 };

// True at the first "--non-interactive" before any "--".
bool hasNonInteractiveArg(const std::vector<std::string>& args);
GateDecision decideGate(bool stdinTTY, bool loggedIn);

// Runs the gate over the arguments after the program name and ends the
// process; background tasks are not waited for.
[[noreturn]] void runWelcomeGate(const std::vector<std::string>& args);

// Shows the screen, records the selection and, for a launch, runs the
// parser over `args`; returns the choice and the parser's error.
std::pair<ui::RunResult, Result<void>> runWelcomeCommandTransition(
    const ui::AuthState& state, const std::vector<std::string>& args);

// The screen for `state`, with the late account answer folded in.
[[nodiscard]] Result<ui::RunResult> runWelcomeScreen(const ui::AuthState& state);

// Ends the process with `status` after flushing the standard streams,
// without waiting for background tasks.
[[noreturn]] void exitProcess(int status);

}  // namespace tl::cli
