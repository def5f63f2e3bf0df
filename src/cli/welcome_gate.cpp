/*
 * Opens one launch context, chooses a path from the terminal and the login state, and ends the
 * process on every path instead of returning. The welcome loop shows the screen, acts on the
 * choice and comes round again until the user quits, Pi has been started or a login fails. The
 * launch context and the AuthState live across the rounds: the preflight adds its update note to
 * the state before a screen, and a login renews both.
 */
#include "cli/welcome_gate.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "auth/browser.h"
#include "base/style.h"
#include "base/text.h"
#include "cli/command.h"
#include "cli/command_actions.h"
#include "cli/entry.h"
#include "cli/plain_http_warnings.h"
#include "cli/process_exit.h"
#include "cli/stream_sinks.h"
#include "launch/diagnostics.h"
#include "launch/doctor.h"
#include "launch/launch_context.h"
#include "launch/preflight.h"
#include "launch/welcome_launch.h"
#include "ui/account_texts.h"
#include "ui/welcome_screen.h"

namespace tl::cli {

namespace {

constexpr std::string_view authFailedLine =
    "tl: auth failed: session token missing or expired — re-authenticate with `tl login`\n";
constexpr std::string_view pausePrompt = "\n  press enter to return to the menu…\n";
constexpr size_t pauseLineLimit = 64 * 1024;
// The profile site answers a one-time session request quickly or not at all.
constexpr HttpClient::Duration profileRequestTimeout{10000};

// Waits for Enter: reads up to a line feed, the end of input or an error.
void pause() {
  std::ignore = stdoutSink()(pausePrompt);
  size_t readTotal = 0;
  char c = 0;
  // One byte per read, so nothing after the line feed is taken from whoever reads standard input
  // next. A read interrupted by a signal is retried. After 65536 bytes without a line feed the
  // wait ends anyway.
  while (readTotal < pauseLineLimit) {
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    ++readTotal;
  }
}

// The screen for `state`, with the late account answer folded in; the
// choice is recorded as the launch's selection.
ui::RunResult chooseOnWelcomeScreen(const ui::AuthState& state,
                                    const launch::LaunchContext& launch) {
  TextSink output = stdoutSink();
  // Only the screen's own output is wrapped for the diagnostics; bannerOutput below keeps the
  // plain sink.
  if (launch.diagnostics->enabled()) {
    output = launch::firstRenderDiagnosticWriter(output, launch.diagnostics);
  }
  auto [shown, updates] = launch::welcomeBalance(state, launch.preflight);
  // Where colour must not go (NO_COLOR, TERM=dumb, output not a terminal),
  // cursor movement must not either: the menu is then asked line by line.
  const ColorMode color = colorModeFor(STDOUT_FILENO, launch.config.system.terminal);
  auto chosen =
      ui::runWithUpdates(shown, updates,
                         {.inputFD = STDIN_FILENO,
                          .output = output,
                          .bannerOutput = stdoutSink(),
                          .color = color,
                          .presentation = color == ColorMode::Plain ? ui::Presentation::Lines
                                                                    : ui::Presentation::Screen,
                          .paymentLink = ui::paymentLink()});
  launch.diagnostics->record(launch::phaseSelection, launch::outcomeComplete, launch::sourceLocal);
  // A screen that ends in an error counts as Quit, so the loop then exits with status 0.
  return chosen ? *chosen : ui::RunResult::Quit;
}

void runProfile(const launch::LaunchContext& launch) {
  HttpClient client(launch.config.system.http, profileRequestTimeout);
  // The opener's own message goes to standard output here, where runLogin swaps it for a pointer
  // to the address already shown.
  launch::openProfile(launch.config.authHost, launch.token, client, [&](const std::string& url) {
    auth::openURL(url, launch.config.system.searchPath, stdoutSink());
  });
}

[[noreturn]] void runWelcomeLoop(launch::LaunchContext& launch,
                                 const std::vector<std::string>& args) {
  ui::AuthState state = launch.localAuthState();
  for (;;) {
    if (launch.preflight) {
      // Asked again on each round, so a note that was not ready for one screen can appear on a
      // later one. An empty note leaves the state as it was.
      auto [note, ready] = launch.preflight->updateIfReady();
      if (ready && !note.empty()) state.updateNudge = note;
    }
    switch (chooseOnWelcomeScreen(state, launch)) {
      // Passing &launch lets runSpawn use this context instead of opening a second one. No break
      // is needed, since exitProcess does not return.
      case ui::RunResult::SpawnPi:
        exitProcess(handleCommandError(runCommandLine(args, launch.config, &launch)));
      case ui::RunResult::RunLogin: {
        if (auto login = runLogin(Invocation{.config = launch.config}); !login) {
          std::ignore = stderrSink()(
              "tl: login failed: " + safeForTerminal(login.error().message(), LineFeeds::Keep) +
              "\n");
          exitProcess(1);
        }
        launch::refreshLaunchAfterLogin(
            launch, launch::defaultLaunchPreflightDeps(launch.config, launch.diagnostics));
        // `state` is a separate value taken from the launch, so it has to be read again after the
        // refresh; otherwise the next screen would still show the state from before the login.
        state = launch.localAuthState();
        break;
      }
      case ui::RunResult::RunDoctor: {
        std::ignore = stdoutSink()("\n");
        // A doctor failure is only printed and the menu comes back, unlike a failed login, which
        // ends the process with status 1.
        if (auto report = launch::runDoctor(stdoutSink(), launch.config); !report) {
          std::ignore = stderrSink()(
              "tl: doctor: " + safeForTerminal(report.error().message(), LineFeeds::Keep) + "\n");
        }
        pause();
        break;
      }
      case ui::RunResult::Quit:
        exitProcess(0);
      case ui::RunResult::RunProfile:
        runProfile(launch);
        pause();
        break;
      default:
        break;
    }
  }
}

}  // namespace

// "--non-interactive --" gives true and "-- --non-interactive" gives false, because the scan stops
// at the separator.
bool hasNonInteractiveArg(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (arg == "--") return false;
    if (arg == "--non-interactive") return true;
  }
  return false;
}

// The login state counts only without a terminal; with one, a signed-out user still gets the
// screen, where login can be chosen. runWelcomeGate passes false for `stdinTTY` when
// "--non-interactive" is given, even on a terminal.
GateDecision decideGate(bool stdinTTY, bool loggedIn) {
  if (stdinTTY) return GateDecision::ShowWelcome;
  return loggedIn ? GateDecision::Spawn : GateDecision::FailAuth;
}

void runWelcomeGate(const std::vector<std::string>& args, const config::Config& config) {
  // One diagnostics object is shared by the launch context and the preflight, so their records end
  // up in the same place.
  auto diagnostics =
      std::make_shared<launch::LaunchDiagnostics>(config.launchDiagnostics, Clock{}, stderrSink());
  launch::LaunchContext launch = launch::openLaunchContext(config, stderrSink(), diagnostics);
  const bool interactive = isStdinTTY() && !hasNonInteractiveArg(args);
  // The screen's account check goes out now and its profile item sends the
  // token to the identity service; a launch without the screen, and the
  // launch from it, say so for all three when they start Pi.
  if (interactive && launch.loggedIn()) {
    warnOfPlainHttp(config, {config::TokenDestination::AccountService,
                             config::TokenDestination::IdentityService});
  }
  // Started before the decision, so the refusal and the immediate launch also run with it in the
  // background.
  launch.preflight =
      launch::startLaunchPreflight(launch.token, config.accessCheckHost, true,
                                   launch::defaultLaunchPreflightDeps(config, diagnostics));

  switch (decideGate(interactive, launch.loggedIn())) {
    case GateDecision::FailAuth:
      std::ignore = stderrSink()(authFailedLine);
      exitProcess(1);
    case GateDecision::Spawn:
      exitProcess(handleCommandError(runCommandLine(args, config, &launch)));
    case GateDecision::ShowWelcome:
      runWelcomeLoop(launch, args);
  }
  // Keeps the [[noreturn]] promise should the switch ever be left: returning from such a function
  // is undefined behaviour.
  exitProcess(1);
}

}  // namespace tl::cli
