// The extension scripts the launcher keeps in Pi's extensions folder. The
// folder also belongs to the person: a file is the launcher's only when its
// first line is the launcher's marker, and any other file there is never
// touched.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "config/launcher_layout.h"

namespace tl::piconfig {

struct ManagedPiExtensionSpec {
  std::string filename;     // inside the extensions folder
  std::string marker;       // the first line of an owned file
  std::string_view source;  // the whole text to install; begins with the marker line
  bool disabled = false;
  // When disabled, leave a foreign file alone silently instead of refusing.
  bool ignoreForeignWhenDisabled = false;
  std::string subject;  // names the file in error messages
};

// The launcher's extension texts are tens of kilobytes; a larger file in
// their place is not read.
inline constexpr size_t kPiExtensionFileLimit = 16 * 1024 * 1024;

// The first line of the managed provider extension file.
inline constexpr std::string_view kManagedPiExtensionMarker = "// tarnline-managed-pi-extension:v1";

// The marker followed directly by "\n" or "\r\n" at the very start.
bool hasManagedPiExtensionMarker(std::string_view content, std::string_view marker);

// Brings the file in the extensions folder of the agent folder `agentDir`
// into the wanted state: the installed path when it is in place and current,
// the empty path when the file is switched off.
[[nodiscard]] Result<std::string> reconcileManagedPiExtensionFile(
    const std::string& agentDir, const ManagedPiExtensionSpec& spec);

// The managed provider extension and the compact tool display, each removed
// when its switch is off.
[[nodiscard]] Result<std::string> reconcileManagedPiExtension(const std::string& agentDir,
                                                              bool enabled);
[[nodiscard]] Result<std::string> reconcileManagedPiUIExtension(const std::string& agentDir,
                                                                bool enabled);

// The launcher's private copy of the provider extension, for sessions that
// cannot use the managed file: index.ts in the layout's private provider
// folder (the error of the home lookup without a home folder).
[[nodiscard]] Result<std::string> ensurePiTarnCodexExtension(const config::LauncherHome& launcher);
[[nodiscard]] Result<std::string> ensurePiTarnCodexExtensionWith(
    const config::LauncherHome& launcher, std::string_view source);

}  // namespace tl::piconfig
