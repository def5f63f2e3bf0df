#include <unistd.h>

#include <iostream>

#include "base/version.h"
#include "cli/command_actions.h"
#include "cli/download_progress.h"
#include "config/config.h"
#include "runtime/ensure_pi_runtime.h"
#include "runtime/self_update.h"

namespace tl::cli {

Result<void> runUpdate(const Invocation&) {
  std::cout << "Current version: " << Version << "\nChecking for updates...\n" << std::flush;
  const config::Config config = config::OSResolve();
  const auto binary = update::runningBinaryPath();

  update::Options options{.Current = std::string(Version), .BaseURL = config.AuthHost + "/tl"};
  options.Progress = terminalDownloadProgress(std::cout, STDOUT_FILENO);
  auto updated = update::CheckAndUpdate(options);
  if (!updated) return fail(wrap(updated.error(), "update check failed"));

  if (*updated) {
    std::cout << "tl updated successfully. Run tl again to use the new version.\n" << std::flush;
    // The new binary installs the Pi version that it pins; its failure does
    // not undo the update.
    if (binary) std::ignore = piruntime::ensurePiRuntimeWithNewBinary(*binary, STDOUT_FILENO);
    return {};
  }
  std::cout << "Already up to date.\n" << std::flush;
  std::ignore =
      piruntime::ensurePiRuntime(std::cout, terminalDownloadProgress(std::cout, STDOUT_FILENO));
  return {};
}

}  // namespace tl::cli
