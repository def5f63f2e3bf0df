/*
 * Looks for a newer tl, installs it when there is one, then sees to the Pi runtime. checkAndUpdate
 * has three outcomes: an error ends the command, true leaves the runtime step to the new binary,
 * and false makes this process do that step itself. The result of the runtime step is ignored both
 * times, so the command still succeeds when that step fails.
 */
#include <unistd.h>

#include "base/version.h"
#include "cli/command_actions.h"
#include "cli/download_progress.h"
#include "cli/stream_sinks.h"
#include "config/config.h"
#include "runtime/ensure_pi_runtime.h"
#include "runtime/self_update.h"

namespace tl::cli {

Result<void> runUpdate(const Invocation& invocation) {
  const TextSink out = stdoutSink();
  std::ignore = out("Current version: " + std::string(Version) + "\nChecking for updates...\n");
  const config::Config& config = invocation.config;
  // Looked up before checkAndUpdate, which may replace the file this process was started from.
  const auto binary = runtime::runningBinaryPath();

  runtime::UpdateOptions options{.current = std::string(Version),
                                 .baseURL = config.authHost + "/tl",
                                 .client = runtime::newClient(config.system.http)};
  options.progress = terminalDownloadProgress(out, STDOUT_FILENO);
  auto updated = runtime::checkAndUpdate(options);
  if (!updated) return fail(wrap(updated.error(), "update check failed"));

  if (*updated) {
    std::ignore = out("tl updated successfully. Run tl again to use the new version.\n");
    // The new binary installs the Pi version that it pins; its failure does
    // not undo the update.
    if (binary) std::ignore = runtime::ensurePiRuntimeWithNewBinary(*binary, STDOUT_FILENO);
    return {};
  }
  std::ignore = out("Already up to date.\n");
  std::ignore =
      runtime::ensurePiRuntime(config.launcher, out,
                               {.sources = runtime::sourcesFor(config.authHost),
                                .client = runtime::runtimeDownloadClient(config.system.http),
                                .progress = terminalDownloadProgress(out, STDOUT_FILENO)});
  return {};
}

}  // namespace tl::cli
