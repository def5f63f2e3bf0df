#include "ui/welcome_screen.h"

namespace tl::ui {

Result<RunResult> RunWithUpdates(const AuthState& state, Command updates,
                                 const WelcomeOptions& options) {
  const bool checking = static_cast<bool>(updates.run);
  WelcomeModel model(state, std::move(updates), options.color, options.paymentLink,
                     options.presentation);
  auto ran = runProgram(model, {.input_fd = options.input_fd,
                                .output = options.output,
                                .escape_timeout = options.escapeTimeout,
                                .line_mode = options.presentation == Presentation::Lines});
  if (!ran) {
    if (options.bannerOutput) std::ignore = options.bannerOutput(plainBanner(state, checking));
    return state.LoggedIn ? RunResult::SpawnPi : RunResult::RunLogin;
  }
  if (model.chosen()) return model.result();
  return model.state().LoggedIn ? RunResult::Quit : RunResult::RunLogin;
}

}  // namespace tl::ui
