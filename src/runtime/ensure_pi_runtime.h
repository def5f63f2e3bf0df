// The launcher's side of the runtime installation: when to install the
// pinned Pi tree, the lines that tell the user about it, and the hand-over
// to a freshly updated binary so it installs the Pi version it pins.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/text_sink.h"
#include "config/launcher_layout.h"
#include "runtime/release_sums.h"
#include "runtime/runtime_install.h"

namespace tl::runtime {

// Whether a machine with a managed Node tree gets the Pi tree too. A launch
// leaves such a machine to its installer; the installer itself (and a freshly
// updated binary) asks for the Pi tree beside the managed Node.
enum class ManagedNodeMachines { Skip, Install };

struct PiRuntimeInstall {
  // Where the tree comes from, tried in order: sourcesFor the configured
  // identity service.
  std::vector<Source> sources{};
  // Usually runtimeDownloadClient.
  HttpClient client;
  // Follows the archive download; empty: no progress display.
  ProgressFn progress{};
  ManagedNodeMachines managed = ManagedNodeMachines::Skip;
  // How long to wait for another tl installing into the same home.
  std::chrono::milliseconds lockWait = kInstallLockWait;
};

// Installs the pinned Pi tree under `home` when the tree is not complete and
// the machine has no managed Node tree (or `install.managed` says to install
// there too). Lines go to `w`, one of them when another tl is installing
// already and this one waits for it. Without a home folder, or when its
// links cannot be resolved, that lookup's error, with nothing said.
[[nodiscard]] Result<void> ensurePiRuntime(const config::LauncherHome& home, const TextSink& w,
                                           const PiRuntimeInstall& install);

// Runs `exe install-pi-runtime` with its standard output and standard error
// on `outFD`, waits for it and returns its failure.
[[nodiscard]] Result<void> ensurePiRuntimeWithNewBinary(const std::string& exe, int outFD);

}  // namespace tl::runtime
