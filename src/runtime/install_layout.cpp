#include "runtime/install_layout.h"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/files.h"
#include "base/home.h"
#include "base/json.h"
#include "base/platform.h"
#include "config/defaults.h"

namespace tl::runtime {

namespace {

constexpr std::string_view kRuntimeDir = ".tarnline/runtime";
constexpr std::string_view kPiPackageRelative =
    ".tarnline/runtime/pi/node_modules/@earendil-works/pi-coding-agent";
constexpr std::string_view kPiModuleRelative =
    ".tarnline/runtime/pi/node_modules/@earendil-works/pi-coding-agent/dist/cli.js";

bool isAbsolute(std::string_view path) {
  return !path.empty() && path.front() == '/';
}

// The path of `target` relative to `base`, both absolute, by their text alone.
Result<std::string> relativePath(std::string_view base, std::string_view target) {
  if (isAbsolute(base) != isAbsolute(target)) {
    return fail(fmt::format("Rel: can't make {} relative to {}", target, base));
  }
  const auto baseParts = splitPath(cleanPath(base));
  const auto targetParts = splitPath(cleanPath(target));
  size_t common = 0;
  while (common < baseParts.size() && common < targetParts.size() &&
         baseParts[common] == targetParts[common])
    ++common;
  std::string out;
  for (size_t i = common; i < baseParts.size(); ++i) {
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

// Home resolution shared by the resolvers: the home folder with every
// symbolic link in it resolved.
Result<std::string> canonicalHome() {
  auto home = homeDir();
  if (!home) return fail(wrap(home.error(), "resolve TL home"));
  auto canonical = resolveLinks(*home);
  if (!canonical) return fail(wrap(canonical.error(), "canonicalize TL home"));
  return *canonical;
}

std::string downloadPageURL() {
  return std::string(config::kIdentityBaseURL) + "/download";
}

Error symlinkComponent(const std::string& path) {
  return Error(fmt::format("managed Pi path contains symlink component: {}", path));
}

// The status of `path`, a regular file reached from the canonical home
// through no link: the folders on the way are walked first, then the file's
// own status (not a link) serves the type and mode checks too.
Result<struct stat> regularFileBelowHome(const std::string& home, const std::string& path,
                                         std::string_view what) {
  TL_TRY(rejectSymlinkComponents(home, dirName(path)));
  const struct stat st = TL_TRY(lstatPath(path));
  if (S_ISLNK(st.st_mode)) return fail(symlinkComponent(path));
  if (!S_ISREG(st.st_mode)) return fail(fmt::format("{} is not a regular file: {}", what, path));
  return st;
}

}  // namespace

std::string managedPiPathForOS(std::string_view home, std::string_view goos) {
  if (goos == "windows") return joinPath(home, ".tarnline/runtime/pi/node_modules/.bin/pi.cmd");
  return joinPath(home, kPiModuleRelative);
}

std::string managedPiPath(std::string_view home) {
  return managedPiPathForOS(home, platform::goos());
}

std::string managedNodePathForOS(std::string_view home, std::string_view goos) {
  if (goos == "windows") return joinPath(home, ".tarnline/runtime/node/node.exe");
  return joinPath(home, ".tarnline/runtime/node/bin/node");
}

std::string managedNodePath(std::string_view home) {
  return managedNodePathForOS(home, platform::goos());
}

std::string managedNodeRuntimePath(std::string_view home) {
  return joinPath(home, ".tarnline/runtime/node");
}

std::string managedPiModulePath(std::string_view home) {
  return joinPath(home, kPiModuleRelative);
}

std::string managedNpmScriptPath(std::string_view home) {
  return joinPath(home, ".tarnline/runtime/node/lib/node_modules/npm/bin/npm-cli.js");
}

std::string managedPiPackagePath(std::string_view home) {
  return joinPath(home, kPiPackageRelative);
}

std::string piCompileCachePath(std::string_view home) {
  return joinPath(home, ".tarnline/cache/node-compile");
}

std::string piTransformCachePath(std::string_view home) {
  return joinPath(home, ".tarnline/cache/jiti");
}

const Error& ErrBundledNodeCorrupt() {
  static const Error err("bundled Node runtime is corrupt");
  return err;
}

const Error& ErrBundledNodeUnprovisioned() {
  static const Error err =
      systemError("resolve bundled Node runtime", ".tarnline/runtime/node", ENOENT);
  return err;
}

std::vector<std::string> splitPath(std::string_view relative) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= relative.size()) {
    size_t j = relative.find('/', i);
    if (j == std::string_view::npos) j = relative.size();
    std::string_view part = relative.substr(i, j - i);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    i = j + 1;
  }
  return parts;
}

Result<void> rejectSymlinkComponents(const std::string& home, const std::string& path) {
  auto relative = relativePath(home, path);
  if (!relative || *relative == ".." || relative->starts_with("../") || isAbsolute(*relative)) {
    return fail(fmt::format("managed Pi path escapes canonical home: {}", path));
  }
  std::string current = home;
  for (const auto& component : splitPath(*relative)) {
    current = joinPath(current, component);
    const struct stat st = TL_TRY(lstatPath(current));
    if (S_ISLNK(st.st_mode)) return fail(symlinkComponent(current));
  }
  return {};
}

Result<void> bundledNodeTreeProvisioned(const std::string& home) {
  const std::string nodeRoot = managedNodeRuntimePath(home);
  const std::string runtimeDir = dirName(nodeRoot);
  if (auto walk = rejectSymlinkComponents(home, runtimeDir); !walk) {
    if (isNotFound(walk.error())) return fail(ErrBundledNodeUnprovisioned());
    return fail(walk.error());
  }
  auto nodeStatus = lstatPath(nodeRoot);
  if (nodeStatus) {
    if (S_ISLNK(nodeStatus->st_mode)) return fail(symlinkComponent(nodeRoot));
    return {};
  }
  if (!isNotFound(nodeStatus.error())) return fail(nodeStatus.error());
  const std::string manifest = joinPath(runtimeDir, "manifest.json");
  auto manifestStatus = lstatPath(manifest);
  if (manifestStatus) {
    return fail(Error::wrapped(fmt::format("{}: {} exists but {} is missing",
                                           ErrBundledNodeCorrupt().message(), manifest, nodeRoot),
                               ErrBundledNodeCorrupt()));
  }
  if (!isNotFound(manifestStatus.error())) return fail(manifestStatus.error());
  return fail(ErrBundledNodeUnprovisioned());
}

// The canonical home is absolute (links resolved), so every path built on it
// is too.
Result<std::string> ResolveNode() {
  const std::string home = TL_TRY(canonicalHome());
  const std::string path = managedNodePath(home);
  TL_TRY(bundledNodeTreeProvisioned(home));
  TL_TRY(regularFileBelowHome(home, path, "bundled Node"));
  if (!canExecute(path)) return fail(fmt::format("bundled Node is not executable: {}", path));
  return path;
}

Result<std::string> ResolveModule() {
  const std::string home = TL_TRY(canonicalHome());
  const std::string path = managedPiModulePath(home);
  TL_TRY(regularFileBelowHome(home, path, "managed Pi module"));
  return path;
}

Result<std::string> resolveNpmScript() {
  const std::string home = TL_TRY(canonicalHome());
  const std::string path = managedNpmScriptPath(home);
  TL_TRY(regularFileBelowHome(home, path, "managed npm script"));
  return path;
}

Result<std::string> Resolve() {
  const std::string home = TL_TRY(canonicalHome());
  const std::string path = managedPiPath(home);
  const struct stat st = TL_TRY(regularFileBelowHome(home, path, "managed Pi entrypoint"));
  if ((st.st_mode & 0111) == 0) {
    return fail(fmt::format("managed Pi entrypoint is not executable: {}", path));
  }
  return path;
}

Result<std::string> declaredPiBundle(const std::string& packageDir) {
  const std::string manifest = joinPath(packageDir, "package.json");
  const std::string text = TL_TRY(readFile(manifest, kPackageManifestLimit));
  auto doc = parseSingleJsonValue(text);
  if (!doc) return fail(wrap(doc.error(), fmt::format("read {}", manifest)));
  if (!doc->is_object()) return fail(fmt::format("read {}: not a JSON object", manifest));
  auto bin = doc->find("bin");
  if (bin == doc->end()) return std::string();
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
  if (declared.empty() || isAbsolute(relative) || relative == "." || relative == ".." ||
      relative.starts_with("../")) {
    return fail(fmt::format("{}: bin.pi leaves the package: {}", manifest, declared));
  }
  return joinPath(packageDir, relative);
}

Result<std::string> resolveBundle() {
  const std::string home = TL_TRY(canonicalHome());
  const std::string packageDir = managedPiPackagePath(home);
  TL_TRY(rejectSymlinkComponents(home, joinPath(packageDir, "package.json")));
  const std::string path = TL_TRY(declaredPiBundle(packageDir));
  if (path.empty())
    return fail(fmt::format("Pi package declares no bundled entry: {}", packageDir));
  TL_TRY(regularFileBelowHome(home, path, "managed Pi bundle"));
  return path;
}

bool hasManagedInstall(const std::string& installRoot) {
  auto st = statPath(joinPath(installRoot, ".tarnline"));
  return st && S_ISDIR(st->st_mode);
}

std::string missingMessage() {
  auto home = homeDir();
  return missingMessageFor(home ? *home : std::string());
}

std::string missingMessageFor(const std::string& installRoot) {
  if (installRoot.empty() || !hasManagedInstall(installRoot)) {
    return fmt::format(
        "TL is not installed on this computer — this is only the downloaded tl file, without the "
        "managed Pi runtime it needs to work.\nInstall TL from {} and start it from there.",
        downloadPageURL());
  }
  return fmt::format(
      "TL is installed on this computer, but its managed Pi runtime is missing or damaged: "
      "{}\nInstall TL again from {} to put it back.",
      joinPath(installRoot, kRuntimeDir), downloadPageURL());
}

}  // namespace tl::runtime
