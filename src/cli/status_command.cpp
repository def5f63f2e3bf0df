#include <chrono>
#include <cstdio>
#include <tuple>

#include "cli/command_actions.h"
#include "cli/plain_http_warnings.h"
#include "cli/status_report.h"
#include "cli/stream_sinks.h"
#include "config/config.h"

namespace tl::cli {

// A missing or rejected token is a state to report, so the command succeeds.
Result<void> runStatus(const Invocation& invocation) {
  const config::Config& cfg = invocation.config;
  warnOfPlainHttpForStoredToken(cfg, {config::TokenDestination::AccountService});
  if (invocation.flag("json")) {
    // Nowhere left to report a failed write to standard output.
    std::ignore = runStatusJSON(stdoutSink(), cfg);
    return {};
  }
  const std::string text =
      statusText(cfg, colorModeFor(stdout, cfg.system.terminal), currentTime());
  std::fwrite(text.data(), 1, text.size(), stdout);
  return {};
}

}  // namespace tl::cli
