/*
 * Runs the menu to its end and reduces the outcome to one result, falling back to the plain banner
 * and a default when the program cannot run.
 */
#include "ui/welcome_screen.h"

namespace tl::ui {

Result<RunResult> runWithUpdates(const AuthState& state, Command updates,
                                 const WelcomeOptions& options) {
  // Read before the move below; the banner needs it later.
  const bool checking = static_cast<bool>(updates.run);
  WelcomeModel model(state, std::move(updates), options.color, options.paymentLink,
                     options.presentation);
  auto ran = runProgram(model, {.inputFD = options.inputFD,
                                .output = options.output,
                                .escapeTimeout = options.escapeTimeout,
                                .lineMode = options.presentation == Presentation::Lines});
  if (!ran) {
    if (options.bannerOutput) std::ignore = options.bannerOutput(plainBanner(state, checking));
    return state.loggedIn ? RunResult::SpawnPi : RunResult::RunLogin;
  }
  if (model.chosen()) return model.result();
  // The model's state is asked, not the argument, because an account answer may have changed the
  // login.
  return model.state().loggedIn ? RunResult::Quit : RunResult::RunLogin;
}

}  // namespace tl::ui
