/*
 * Decides at launch whether the pinned Pi tree still has to be installed, and writes the lines the
 * user sees around that work. The managed Node check comes first, then the check for a complete
 * tree, and the installer is called when neither ends the run. A second entry point hands the same
 * job to another executable and turns its exit into a result.
 */
#include "runtime/ensure_pi_runtime.h"

#include <fmt/format.h>

#include "base/files.h"
#include "base/process.h"
#include "runtime/install_layout.h"
#include "runtime/pi_version.h"

namespace tl::runtime {

Result<void> ensurePiRuntime(const config::LauncherHome& home, const TextSink& w,
                             const PiRuntimeInstall& install) {
  // A machine with a managed Node tree, healthy or not, is the installer's:
  // a launch sends its user there instead of downloading here.
  if (install.managed == ManagedNodeMachines::Skip) {
    auto node = runtime::resolveNode(home);
    // Just one outcome leads on to the install: the error for a Node tree that was never put
    // there. A usable Node returns here, and so does a corrupt one.
    if (node || !(node.error() == runtime::ErrBundledNodeUnprovisioned())) return {};
  }

  const config::LauncherLayout canonical = TL_TRY(home.canonical);
  if (hasPinnedPiRuntime(canonical)) {
    clearInterruptedInstall(canonical);
    return {};
  }

  // A line that cannot be written does not stop the install.
  std::ignore =
      w(fmt::format("tl: installing Pi {} into {} ...\n", PinnedPiVersion, canonical.piTree()));
  auto installed = installPiRuntimeIfMissing(InstallOptions{
      .layout = canonical,
      .sources = install.sources,
      .client = install.client,
      .progress = install.progress,
      .lockWait = install.lockWait,
      .waitingForOtherInstall =
          [&] {
            std::ignore =
                w(fmt::format("tl: another tl is installing Pi into {}; waiting for it ...\n",
                              canonical.piTree()));
          },
  });
  if (!installed) {
    std::ignore = w(fmt::format(
        "tl: could not install Pi {}; nothing was changed. Check the connection and run tl "
        "again.\n    ({})\n",
        PinnedPiVersion, installed.error().message()));
    return fail(installed.error());
  }
  std::ignore = w(fmt::format("tl: Pi {} installed.\n", PinnedPiVersion));
  return {};
}

Result<void> ensurePiRuntimeWithNewBinary(const std::string& exe, int outFD) {
  const ProcessExit exit =
      TL_TRY(runWithOutputTo(ProcessSpec{.program = exe, .args = {"install-pi-runtime"}}, outFD));
  // A child ended by signal 9 is reported as "signal: 9", before its exit code is looked at.
  if (exit.signal != 0) return fail(fmt::format("signal: {}", exit.signal));
  if (exit.code != 0) return fail(fmt::format("exit status {}", exit.code));
  return {};
}

}  // namespace tl::runtime
