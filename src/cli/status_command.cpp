#include <chrono>
#include <cstdio>
#include <iostream>
#include <tuple>

#include "cli/commands_registry.h"
#include "cli/status_report.h"
#include "config/config.h"

namespace tl::cli {

namespace {

// A missing or rejected token is a state to report, so the command succeeds.
Result<void> runStatus(const Invocation& invocation) {
  const config::Config cfg = config::OSResolve();
  if (invocation.flag("json")) {
    // Nowhere left to report a failed write to standard output.
    std::ignore = runStatusJSON(std::cout, cfg);
    return {};
  }
  const std::string text = statusText(cfg, colorModeFor(stdout), currentTime());
  std::fwrite(text.data(), 1, text.size(), stdout);
  return {};
}

}  // namespace

CommandSpec statusCommand() {
  return CommandSpec{
      .name = "status",
      .short_description = "Show subscription, relay, and version status",
      .long_description =
          "Verify the current tarnline subscription and show relay and version status.",
      .flags =
          {
              {"json",
               "emit auth state as a single JSON object instead of the human-readable status (for "
               "callers with no terminal, e.g. the desktop app)"},
          },
      .positionals = Positionals::Ignored,
      .action = runStatus,
  };
}

}  // namespace tl::cli
