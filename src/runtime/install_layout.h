// Where the private copy of Pi (and, on installed machines, of Node) lives
// under the user's home folder, and the checks that refuse any path that is
// not exactly what it should be: absolute, a regular file, executable where
// it must be, reached through no symbolic link, inside the canonical home.
// Read-only: nothing here writes to the file system.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "config/launcher_layout.h"

namespace tl::runtime {

// A package's package.json is a few kilobytes; a larger one is not read.
inline constexpr size_t kPackageManifestLimit = 1024 * 1024;

// "bundled Node runtime is corrupt".
const Error& ErrBundledNodeCorrupt();
// No managed Node tree was ever provisioned; a not-found path error.
// Compared by identity: callers fall back to the Pi tree alone on it.
const Error& ErrBundledNodeUnprovisioned();

// The resolvers below work under `home.canonical`: "resolve TL home: ..."
// when there is no home folder, "canonicalize TL home: ..." when its links
// could not be resolved.

// The managed Node executable.
[[nodiscard]] Result<std::string> resolveNode(const config::LauncherHome& home);
// The Pi module script cli.js.
[[nodiscard]] Result<std::string> resolveModule(const config::LauncherHome& home);
// The Pi entry point, run directly when there is no managed Node.
[[nodiscard]] Result<std::string> resolveEntryPoint(const config::LauncherHome& home);
// The managed tree's npm script npm-cli.js. Trees laid down before they
// carried npm have none: its not-found error.
[[nodiscard]] Result<std::string> resolveNpmScript(const config::LauncherHome& home);
// Pi's bundled entry, the command its package declares (`bin.pi` of its
// package.json), with the same checks as the module script. Node runs it.
[[nodiscard]] Result<std::string> resolveBundle(const config::LauncherHome& home);

// The bundled entry that the package folder's package.json declares as the
// command "pi": a path inside the folder, or empty when it declares none.
// A declared path that leaves the folder is an error.
[[nodiscard]] Result<std::string> declaredPiBundle(const std::string& packageDir);
// The same, from the folder's package.json already read and parsed.
[[nodiscard]] Result<std::string> declaredPiBundle(const std::string& packageDir,
                                                   const Json& manifest);

// The install-missing text for the user's home folder as given (not
// canonicalised).
std::string missingMessage(const config::LauncherHome& home);
std::string missingMessageFor(const std::string& installRoot);
// True when the launcher home under `installRoot` exists (links followed)
// and is a folder.
bool hasManagedInstall(const std::string& installRoot);

// The provisioning test of the managed Node tree of `layout`.
[[nodiscard]] Result<void> bundledNodeTreeProvisioned(const config::LauncherLayout& layout);
// Refuses `path` when it is not inside `home` or any component of it below
// `home` is a symbolic link or something another user could change (another
// owner, write access for group or others); a missing component gives its
// not-found error.
[[nodiscard]] Result<void> rejectSymlinkComponents(const std::string& home,
                                                   const std::string& path);

}  // namespace tl::runtime
