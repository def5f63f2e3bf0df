#include <unistd.h>

#include <iostream>

#include "cli/commands_registry.h"
#include "cli/download_progress.h"
#include "runtime/ensure_pi_runtime.h"

namespace tl::cli {

// Hidden: run by the installer and by a freshly updated binary so that the
// Pi version this binary pins is in place, managed Node tree or not.
CommandSpec installPiRuntimeCommand() {
  return CommandSpec{
      .name = "install-pi-runtime",
      .short_description = "Put the pinned Pi runtime in place if it is missing",
      .positionals = Positionals::None,
      .hidden = true,
      .action = [](const Invocation&) -> Result<void> {
        return piruntime::ensurePiRuntime(std::cerr,
                                          terminalDownloadProgress(std::cerr, STDERR_FILENO),
                                          piruntime::ManagedNodeMachines::Install);
      },
  };
}

}  // namespace tl::cli
