#include <unistd.h>

#include <iostream>

#include "cli/command_actions.h"
#include "cli/download_progress.h"
#include "runtime/ensure_pi_runtime.h"

namespace tl::cli {

// Run by the installer and by a freshly updated binary so that the Pi
// version this binary pins is in place, managed Node tree or not.
Result<void> runInstallPiRuntime(const Invocation&) {
  return piruntime::ensurePiRuntime(std::cerr, terminalDownloadProgress(std::cerr, STDERR_FILENO),
                                    piruntime::ManagedNodeMachines::Install);
}

}  // namespace tl::cli
