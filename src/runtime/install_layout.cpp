/*
 * Finds the Node, npm and Pi files of a managed install below the launcher home, and refuses those
 * reached through a symbolic link or failing the ownership check. Each resolver starts from the
 * canonical layout, builds a path by text, has the folders down to it walked with lstat, then
 * checks the file itself and returns its path. Node goes through a provisioning check first, so
 * that a tree never installed can be told from a broken one. The Pi bundle's path comes out of
 * package.json, which is therefore walked to before it is read. The last functions word the
 * message for a missing install.
 */
#include "runtime/install_layout.h"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/files.h"
#include "base/json.h"
#include "base/platform.h"
#include "base/private_folder.h"
#include "config/defaults.h"

namespace tl::runtime {

namespace {

bool isAbsolute(std::string_view path) {
  return !path.empty() && path.front() == '/';
}

// The path of `target` relative to `base`, both absolute, by their text alone.
Result<std::string> relativePath(std::string_view base, std::string_view target) {
  // With one path absolute and the other not, their texts share no starting point.
  if (isAbsolute(base) != isAbsolute(target)) {
    return fail(fmt::format("Rel: can't make {} relative to {}", target, base));
  }
  const auto baseParts = pathComponents(cleanPath(base));
  const auto targetParts = pathComponents(cleanPath(target));
  size_t common = 0;
  // Counts the leading components both paths share. From "/h/tl" to "/h/tl/runtime/node" that is
  // two, which leaves "runtime/node"; from "/h/tl" to "/h/x" it is one, which gives "../x".
  while (common < baseParts.size() && common < targetParts.size() &&
         baseParts[common] == targetParts[common])
    ++common;
  std::string out;
  for (size_t i = common; i < baseParts.size(); ++i) {
    // A ".." left in the base after cleaning stands for a folder whose name is unknown, so no text
    // can lead back down into it.
    if (baseParts[i] == "..") {
      return fail(fmt::format("Rel: can't make {} relative to {}", target, base));
    }
    out += out.empty() ? ".." : "/..";
  }
  for (size_t i = common; i < targetParts.size(); ++i) {
    if (!out.empty()) out += '/';
    out += targetParts[i];
  }
  return out.empty() ? std::string(".") : out;
}

// Home resolution shared by the resolvers: the layout with every symbolic
// link resolved, the launcher home's own included.
Result<config::LauncherLayout> canonicalLayout(const config::LauncherHome& home) {
  // The two lookups are tested apart so that the error says which step failed: finding the home or
  // resolving its links.
  if (!home.asGiven) return fail(wrap(home.asGiven.error(), "resolve TL home"));
  if (!home.canonical) return fail(wrap(home.canonical.error(), "canonicalize TL home"));
  return *home.canonical;
}

std::string downloadPageURL() {
  return std::string(config::kIdentityBaseURL) + "/download";
}

Error symlinkComponent(const std::string& path) {
  return Error(fmt::format("managed Pi path contains symlink component: {}", path));
}

// The status of `path`, a regular file reached from the launcher home
// through no link and nothing another user could change: the folders on the
// way are walked first, then the file's own status (not a link) serves the
// type, owner and mode checks.
Result<struct stat> regularFileBelowHome(const std::string& home, const std::string& path,
                                         std::string_view what) {
  // The folder passed as home is itself not checked by this walk. Callers may pass a deeper folder
  // than the launcher home, as resolveNode and resolveBundle do, once they have walked down to it.
  TL_TRY(rejectSymlinkComponents(home, dirName(path)));
  const struct stat st = TL_TRY(lstatPath(path));
  if (S_ISLNK(st.st_mode)) return fail(symlinkComponent(path));
  if (!S_ISREG(st.st_mode)) return fail(fmt::format("{} is not a regular file: {}", what, path));
  // The type, the owner and the mode a caller reads afterwards come from the same status, so they
  // describe one and the same file.
  TL_TRY(requireUsersOwn(st, path));
  return st;
}

}  // namespace

const Error& ErrBundledNodeCorrupt() {
  static const Error err("bundled Node runtime is corrupt");
  return err;
}

// Built without a real home, so the value is the same for every caller; ensurePiRuntime compares
// against it to decide whether to install.
const Error& ErrBundledNodeUnprovisioned() {
  static const Error err =
      systemError("resolve bundled Node runtime", config::LauncherLayout("").nodeTree(), ENOENT);
  return err;
}

Result<void> rejectSymlinkComponents(const std::string& home, const std::string& path) {
  auto relative = relativePath(home, path);
  // The tests are for ".." alone or "../" in front, so a folder whose name merely begins with two
  // dots, such as "..x", is not taken for a climb.
  if (!relative || *relative == ".." || relative->starts_with("../") || isAbsolute(*relative)) {
    return fail(fmt::format("managed Pi path escapes canonical home: {}", path));
  }
  // The home itself has nothing below it to walk.
  if (*relative == ".") return {};
  std::string current = home;
  for (const auto& component : pathComponents(*relative)) {
    // Goes from the top down, the last component included: for home "/h/tl" and path
    // "/h/tl/runtime/node" it looks at "/h/tl/runtime", then "/h/tl/runtime/node". Checking a
    // parent before its child means that no later lookup passes through an unchecked link.
    current = joinPath(current, component);
    // A missing component ends the walk with the lookup's own error, which
    // bundledNodeTreeProvisioned relies on to recognise a runtime folder that does not exist.
    const struct stat st = TL_TRY(lstatPath(current));
    if (S_ISLNK(st.st_mode)) return fail(symlinkComponent(current));
    // What tl runs from there, another user could have put in its place.
    TL_TRY(requireUsersOwn(st, current));
  }
  return {};
}

// Has three kinds of answer: success when the tree's path exists and passes its checks, the
// unprovisioned error when neither tree nor manifest is there, and the corrupt error when the
// manifest stands without its tree. Other failures are passed on as they are, so an unreadable
// folder is not mistaken for an absent one.
Result<void> bundledNodeTreeProvisioned(const config::LauncherLayout& layout) {
  const std::string nodeRoot = layout.nodeTree();
  const std::string runtimeDir = layout.runtimeDir();
  if (auto walk = rejectSymlinkComponents(layout.launcherHome(), runtimeDir); !walk) {
    if (isNotFound(walk.error())) return fail(ErrBundledNodeUnprovisioned());
    return fail(walk.error());
  }
  auto nodeStatus = lstatPath(nodeRoot);
  if (nodeStatus) {
    if (S_ISLNK(nodeStatus->st_mode)) return fail(symlinkComponent(nodeRoot));
    TL_TRY(requireUsersOwn(*nodeStatus, nodeRoot));
    // Says nothing about what the tree holds; resolveNode checks the program inside it.
    return {};
  }
  if (!isNotFound(nodeStatus.error())) return fail(nodeStatus.error());
  const std::string manifest = layout.runtimeManifest();
  auto manifestStatus = lstatPath(manifest);
  if (manifestStatus) {
    // The message names both paths, while the wrapped error keeps the corrupt case recognisable to
    // callers.
    return fail(Error::wrapped(fmt::format("{}: {} exists but {} is missing",
                                           ErrBundledNodeCorrupt().message(), manifest, nodeRoot),
                               ErrBundledNodeCorrupt()));
  }
  if (!isNotFound(manifestStatus.error())) return fail(manifestStatus.error());
  return fail(ErrBundledNodeUnprovisioned());
}

// The canonical home is absolute (links resolved), so every path built on it
// is too.
Result<std::string> resolveNode(const config::LauncherHome& home) {
  const config::LauncherLayout layout = TL_TRY(canonicalLayout(home));
  const std::string path = layout.nodeProgram(platform::goos());
  // Checks the way down to the Node tree and the tree itself; what is left
  // to walk lies below it.
  TL_TRY(bundledNodeTreeProvisioned(layout));
  // Starts at the Node tree, since the folders above it and the tree itself have just been
  // checked.
  TL_TRY(regularFileBelowHome(layout.nodeTree(), path, "bundled Node"));
  if (!canExecute(path)) return fail(fmt::format("bundled Node is not executable: {}", path));
  return path;
}

// Asks for a regular file but no execute bit, unlike resolveNode and resolveEntryPoint.
Result<std::string> resolveModule(const config::LauncherHome& home) {
  const config::LauncherLayout layout = TL_TRY(canonicalLayout(home));
  const std::string path = layout.piModuleScript();
  TL_TRY(regularFileBelowHome(layout.launcherHome(), path, "managed Pi module"));
  return path;
}

Result<std::string> resolveNpmScript(const config::LauncherHome& home) {
  const config::LauncherLayout layout = TL_TRY(canonicalLayout(home));
  const std::string path = layout.npmScript();
  TL_TRY(regularFileBelowHome(layout.launcherHome(), path, "managed npm script"));
  return path;
}

Result<std::string> resolveEntryPoint(const config::LauncherHome& home) {
  const config::LauncherLayout layout = TL_TRY(canonicalLayout(home));
  const std::string path = layout.piEntryPoint(platform::goos());
  const struct stat st =
      TL_TRY(regularFileBelowHome(layout.launcherHome(), path, "managed Pi entrypoint"));
  // One execute bit is enough, whether the owner's, the group's or the others': mode 0755 passes,
  // 0644 is refused.
  if ((st.st_mode & 0111) == 0) {
    return fail(fmt::format("managed Pi entrypoint is not executable: {}", path));
  }
  return path;
}

Result<std::string> declaredPiBundle(const std::string& packageDir) {
  const std::string manifest = joinPath(packageDir, "package.json");
  // The size limit bounds how much of a manifest is read into memory.
  const std::string text = TL_TRY(readFile(manifest, kPackageManifestLimit));
  auto doc = parseSingleJsonValue(text);
  if (!doc) return fail(wrap(doc.error(), fmt::format("read {}", manifest)));
  return declaredPiBundle(packageDir, *doc);
}

// Accepts "bin" as a path or as a table with a "pi" entry. An empty result is a success that means
// no bundle is declared, so callers must test for it before using the path; a "bin" of the wrong
// shape is an error instead.
Result<std::string> declaredPiBundle(const std::string& packageDir, const Json& doc) {
  const std::string manifest = joinPath(packageDir, "package.json");
  if (!doc.is_object()) return fail(fmt::format("read {}: not a JSON object", manifest));
  auto bin = doc.find("bin");
  if (bin == doc.end()) return std::string();
  std::string declared;
  if (bin->is_string()) {
    declared = bin->get<std::string>();
  } else if (bin->is_object()) {
    auto pi = bin->find("pi");
    if (pi == bin->end()) return std::string();
    if (!pi->is_string()) return fail(fmt::format("{}: bin.pi is not a path", manifest));
    declared = pi->get<std::string>();
  } else {
    return fail(fmt::format("{}: bin is neither a path nor a table", manifest));
  }
  // The package names a file of its own: a relative path that stays inside.
  const std::string relative = cleanPath(declared);
  // Judged after cleaning: "dist/../cli.js" passes as "cli.js", while "dist/../../x" becomes
  // "../x" and is refused. An empty declaration is an error here, so it cannot be confused with
  // the empty result for no declaration.
  if (declared.empty() || isAbsolute(relative) || relative == "." || relative == ".." ||
      relative.starts_with("../")) {
    return fail(fmt::format("{}: bin.pi leaves the package: {}", manifest, declared));
  }
  return joinPath(packageDir, relative);
}

Result<std::string> resolveBundle(const config::LauncherHome& home) {
  const config::LauncherLayout layout = TL_TRY(canonicalLayout(home));
  const std::string packageDir = layout.piPackage();
  // The walk includes package.json itself, so the manifest is not read through a link.
  TL_TRY(rejectSymlinkComponents(layout.launcherHome(), joinPath(packageDir, "package.json")));
  const std::string path = TL_TRY(declaredPiBundle(packageDir));
  if (path.empty())
    return fail(fmt::format("Pi package declares no bundled entry: {}", packageDir));
  // The folders down to the package were walked just above; the declared
  // path stays inside it.
  TL_TRY(regularFileBelowHome(packageDir, path, "managed Pi bundle"));
  return path;
}

bool hasManagedInstall(const std::string& installRoot) {
  // A status that cannot be read counts as no install, whatever the reason.
  auto st = statPath(config::LauncherLayout(installRoot).launcherHome());
  return st && S_ISDIR(st->st_mode);
}

std::string missingMessage(const config::LauncherHome& home) {
  // A home that could not be found is passed on as an empty root, which selects the "not
  // installed" text.
  return missingMessageFor(home.asGiven ? home.asGiven->home() : std::string());
}

std::string missingMessageFor(const std::string& installRoot) {
  // The empty root is tested first, so no layout is built from it.
  if (installRoot.empty() || !hasManagedInstall(installRoot)) {
    return fmt::format(
        "TL is not installed on this computer — this is only the downloaded tl file, without the "
        "managed Pi runtime it needs to work.\nInstall TL from {} and start it from there.",
        downloadPageURL());
  }
  return fmt::format(
      "TL is installed on this computer, but its managed Pi runtime is missing or damaged: "
      "{}\nInstall TL again from {} to put it back.",
      config::LauncherLayout(installRoot).runtimeDir(), downloadPageURL());
}

}  // namespace tl::runtime
