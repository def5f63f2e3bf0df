#include "runtime/pi_program.h"

#include <optional>

#include "config/config.h"
#include "runtime/ensure_pi_runtime.h"
#include "runtime/install_layout.h"
#include "runtime/node_check.h"
#include "runtime/pi_entry.h"

namespace tl::runtime {

namespace {

// The launcher's entry file that runs Pi's bundled entry with a private
// compile cache and private extension transforms, or nothing when the tree has no usable bundle or
// the file cannot be had: Node then runs the module script, with no cache forced on.
std::optional<std::string> bundledPiEntry(const config::Config& config,
                                          const std::string& moduleScript) {
  auto bundle = resolveBundle(config.launcher);
  if (!bundle) return std::nullopt;
  const auto& layout = config.launcher.asGiven;
  if (!layout) return std::nullopt;
  auto entry =
      ensurePiEntry({.module = layout->piEntryFile(), .settings = layout->piEntrySettingsFile()},
                    {.bundle = *bundle,
                     .moduleScript = moduleScript,
                     .compileCache = layout->compileCache(),
                     .transformCache = layout->transformCache(),
                     .startBootstrap = config.managedProvider});
  if (!entry) return std::nullopt;
  return *entry;
}

}  // namespace

Result<PiProgram> resolvePiProgram(const config::Config& config, const TextSink& progress) {
  const config::LauncherHome& home = config.launcher;
  auto node = resolveNode(home);
  if (node) {
    auto module = resolveModule(home);
    if (!module) {
      return fail(
          Error::wrapped(missingMessage(home) + ": " + module.error().message(), module.error()));
    }
    const std::string entry = bundledPiEntry(config, *module).value_or(*module);
    return PiProgram{.path = *node, .entry = entry, .managedNode = *node};
  }
  if (!(node.error() == ErrBundledNodeUnprovisioned())) {
    return fail(
        Error::wrapped("cannot resolve bundled Node: " + node.error().message(), node.error()));
  }
  // Pi's entry point runs on the search path's node; one older than Pi
  // supports would die in a stack trace, so say so before installing or
  // starting anything.
  auto verdict = checkSearchPathNode(home, config.system.searchPath, VerdictMemory::ReadWrite);
  if (!verdict.ok) return fail(Error(nodeTooOldMessage(verdict, config.authHost)));
  // No managed Node tree, as found above, so the install need not look for
  // one again; installing the Pi tree never provisions one, so that answer
  // stands. A failed install has already said so on `progress`; what
  // follows reports the missing runtime in its own words.
  std::ignore = ensurePiRuntime(home, progress,
                                {.sources = sourcesFor(config.authHost),
                                 .client = runtimeDownloadClient(config.system.http),
                                 .progress = {},
                                 .managed = ManagedNodeMachines::Install});
  auto pi = resolveEntryPoint(home);
  if (!pi) {
    return fail(Error::wrapped(missingMessage(home) + ": " + pi.error().message(), pi.error()));
  }
  // The search path's Node, as checked above, runs the launcher's entry;
  // the search path itself stays the launcher's.
  if (verdict.path.starts_with("/")) {
    if (auto entry = bundledPiEntry(config, *pi)) {
      return PiProgram{.path = verdict.path, .entry = *entry, .managedNode = ""};
    }
  }
  return PiProgram{.path = *pi, .entry = "", .managedNode = ""};
}

}  // namespace tl::runtime
