#include <unistd.h>

#include "cli/command_actions.h"
#include "cli/download_progress.h"
#include "cli/stream_sinks.h"
#include "runtime/ensure_pi_runtime.h"

namespace tl::cli {

// Run by the installer and by a freshly updated binary so that the Pi
// version this binary pins is in place, managed Node tree or not.
Result<void> runInstallPiRuntime(const Invocation& invocation) {
  return runtime::ensurePiRuntime(
      invocation.config.launcher, stderrSink(),
      {.sources = runtime::sourcesFor(invocation.config.authHost),
       .client = runtime::runtimeDownloadClient(invocation.config.system.http),
       .progress = terminalDownloadProgress(stderrSink(), STDERR_FILENO),
       .managed = runtime::ManagedNodeMachines::Install});
}

}  // namespace tl::cli
