// Running the title screen as a terminal program, with the plain banner as
// the fallback when no terminal program can run.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/text_sink.h"
#include "ui/welcome_model.h"

namespace tl::ui {

struct WelcomeOptions {
  int inputFD = STDIN_FILENO;
  TextSink output{};        // where the screen is drawn
  TextSink bannerOutput{};  // where the plain banner goes (standard output)
  ColorMode color = ColorMode::Plain;
  // Lines for terminals that must get no escape sequences.
  Presentation presentation = Presentation::Screen;
  std::string paymentLink{};
  std::chrono::milliseconds escapeTimeout{50};
};

// Shows the screen for `state` until a choice or quit; `updates` is the late
// account command (empty: none). Never fails: without a terminal program the
// plain banner is written and the launch (or the login) goes ahead.
[[nodiscard]] Result<RunResult> runWithUpdates(const AuthState& state, Command updates,
                                               const WelcomeOptions& options);

}  // namespace tl::ui
