#include "cli/welcome_gate.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "auth/browser.h"
#include "auth/credential_store.h"
#include "base/style.h"
#include "cli/command.h"
#include "cli/command_actions.h"
#include "cli/entry.h"
#include "cli/stream_sinks.h"
#include "config/config.h"
#include "launch/diagnostics.h"
#include "launch/doctor.h"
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
  while (readTotal < pauseLineLimit) {
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    ++readTotal;
  }
}

Result<void> runLoginInteractive() {
  return runLogin(Invocation{});
}

void runProfile() {
  config::Config cfg = config::OSResolve();
  auto loaded = auth::Load();
  std::string token = loaded ? *loaded : std::string();
  HttpClient client(profileRequestTimeout);
  launch::openProfile(cfg.authHost, token, client,
                      [](const std::string& url) { auth::OpenURL(url, stdoutSink()); });
}

[[noreturn]] void runWelcomeLoop(ui::AuthState state, const std::vector<std::string>& args) {
  for (;;) {
    if (auto preflight = launch::currentLaunchPreflight()) {
      auto [note, ready] = preflight->updateIfReady();
      if (ready && !note.empty()) state.updateNudge = note;
    }
    auto [result, launched] = runWelcomeCommandTransition(state, args);
    switch (result) {
      case ui::RunResult::SpawnPi:
        exitProcess(handleExecuteError(launched));
      case ui::RunResult::RunLogin: {
        if (auto login = runLoginInteractive(); !login) {
          std::ignore = stderrSink()("tl: login failed: " + login.error().message() + "\n");
          exitProcess(1);
        }
        auto refreshed = launch::refreshLaunchAfterLogin(launch::defaultLaunchPreflightDeps());
        state = refreshed.state;
        launch::setCurrentLaunchPreflight(refreshed.preflight);
        break;
      }
      case ui::RunResult::RunDoctor: {
        std::ignore = stdoutSink()("\n");
        if (auto report = launch::runDoctor(stdoutSink()); !report) {
          std::ignore = stderrSink()("tl: doctor: " + report.error().message() + "\n");
        }
        pause();
        break;
      }
      case ui::RunResult::Quit:
        exitProcess(0);
      case ui::RunResult::RunProfile:
        runProfile();
        pause();
        break;
      default:
        break;
    }
  }
}

}  // namespace

void exitProcess(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(status);
}

bool hasNonInteractiveArg(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (arg == "--") return false;
    if (arg == "--non-interactive") return true;
  }
  return false;
}

GateDecision decideGate(bool stdinTTY, bool loggedIn) {
  if (stdinTTY) return GateDecision::ShowWelcome;
  return loggedIn ? GateDecision::Spawn : GateDecision::FailAuth;
}

Result<ui::RunResult> runWelcomeScreen(const ui::AuthState& state) {
  auto diagnostics = launch::currentLaunchDiagnostics();
  TextSink output = stdoutSink();
  if (diagnostics && diagnostics->enabled()) {
    output = launch::firstRenderDiagnosticWriter(output, diagnostics);
  }
  auto [shown, updates] = launch::welcomeBalance(state, launch::currentLaunchPreflight());
  // Where colour must not go (NO_COLOR, TERM=dumb, output not a terminal),
  // cursor movement must not either: the menu is then asked line by line.
  const ColorMode color = colorModeFor(STDOUT_FILENO);
  return ui::RunWithUpdates(shown, updates,
                            {.inputFD = STDIN_FILENO,
                             .output = output,
                             .bannerOutput = stdoutSink(),
                             .color = color,
                             .presentation = color == ColorMode::Plain ? ui::Presentation::Lines
                                                                       : ui::Presentation::Screen,
                             .paymentLink = ui::paymentLink()});
}

std::pair<ui::RunResult, Result<void>> runWelcomeCommandTransition(
    const ui::AuthState& state, const std::vector<std::string>& args) {
  auto shown = runWelcomeScreen(state);
  ui::RunResult result = shown ? *shown : ui::RunResult::Quit;
  launch::recordLaunch(launch::currentLaunchDiagnostics(), launch::phaseSelection,
                       launch::outcomeComplete, launch::sourceLocal);
  if (result != ui::RunResult::SpawnPi) return {result, Result<void>{}};
  return {result, Execute(args)};
}

void runWelcomeGate(const std::vector<std::string>& args) {
  auto diagnostics = launch::newLaunchDiagnosticsFromEnv(
      [] { return std::chrono::steady_clock::now(); }, stderrSink());
  launch::setCurrentLaunchDiagnostics(diagnostics);

  launch::LocalAuthState local = launch::resolveLocalAuthStateWithSource();
  diagnostics->record(launch::phaseLocalStateLoad, launch::outcomeComplete, local.source);

  launch::setCurrentLaunchPreflight(launch::startLaunchPreflight(
      local.token, local.authHost, true, launch::defaultLaunchPreflightDeps()));

  bool interactive = isStdinTTY() && !hasNonInteractiveArg(args);
  switch (decideGate(interactive, local.state.loggedIn)) {
    case GateDecision::FailAuth:
      std::ignore = stderrSink()(authFailedLine);
      exitProcess(1);
    case GateDecision::Spawn:
      exitProcess(handleExecuteError(Execute(args)));
    case GateDecision::ShowWelcome:
      runWelcomeLoop(local.state, args);
  }
  exitProcess(1);
}

}  // namespace tl::cli
