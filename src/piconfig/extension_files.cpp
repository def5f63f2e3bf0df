#include "piconfig/extension_files.h"

#include <fmt/format.h>

#include "base/files.h"
#include "config/config.h"
#include "embedded/assets.h"
#include "piconfig/agent_dir.h"
#include "piconfig/users_pi_folder.h"

namespace tl::piconfig {

namespace {

Error withSubject(std::string_view verb, std::string_view subject, const Error& cause) {
  return wrap(cause, fmt::format("{} {}", verb, subject));
}

Error conflictAt(const std::string& target) {
  return Error(fmt::format("Pi extension conflict at {}: file is not owned by tarnline", target));
}

// Writes the text to a private sibling and puts it in place: a hard link
// when the target is missing (so a file that appeared meanwhile is never
// replaced), a rename over it when it is an owned older copy.
Result<void> installExtensionText(const ManagedPiExtensionSpec& spec, const std::string& target,
                                  bool targetExists) {
  const std::string dir = dirName(target);
  // The staging file is a sibling of the target, so the folder has to exist before it is created.
  if (auto made = makeDirs(dir, 0700); !made) {
    return fail(wrap(made.error(), "create Pi extension directory"));
  }
  auto created = AtomicFile::create(target, "." + spec.filename + ".tmp-*", 0600);
  if (!created) return fail(withSubject("stage", spec.subject, created.error()));
  AtomicFile staging = std::move(*created);
  // Groups write and close so that a failure of either is reported as a "stage" error. The sync is
  // requested at close, before the commit gives the text its final name.
  auto staged = [&]() -> Result<void> {
    TL_TRY(staging.write(spec.source));
    return staging.close(FileSync::Yes);
  }();
  if (!staged) return fail(withSubject("stage", spec.subject, staged.error()));

  // `targetExists` is what the caller found when it read the file, not a fresh check, which is why
  // the missing case uses a commit that fails if the name has been taken since.
  if (!targetExists) {
    if (auto linked = staging.commitIfAbsent(); !linked) {
      return fail(withSubject("install", spec.subject, linked.error()));
    }
    return {};
  }
  if (auto renamed = staging.commit(SyncFolder::No); !renamed) {
    return fail(withSubject("update", spec.subject, renamed.error()));
  }
  return {};
}

}  // namespace

bool hasManagedPiExtensionMarker(std::string_view content, std::string_view marker) {
  if (!content.starts_with(marker)) return false;
  // The line break must follow at once: a marker ending in ":v1" does not match a first line
  // ending in ":v10", nor a file that stops right after the marker.
  const std::string_view rest = content.substr(marker.size());
  return rest.starts_with("\n") || rest.starts_with("\r\n");
}

Result<std::string> reconcileManagedPiExtensionFile(const std::string& agentDir,
                                                    const ManagedPiExtensionSpec& spec) {
  if (agentDir.empty()) return fail(std::string(kNoPiConfigurationDirectory));
  const std::string folder = joinPath(agentDir, "extensions");
  const std::string target = joinPath(folder, spec.filename);
  // A missing folder is made owner-only when the file is installed.
  if (!spec.disabled) TL_TRY(requireUsersPiFolder(folder, "Pi extensions folder"));

  auto content = readFile(target, kPiExtensionFileLimit);
  const bool missing = !content && isNotFound(content.error());
  if (!content && !missing) return fail(withSubject("read", spec.subject, content.error()));
  const bool owned = !missing && hasManagedPiExtensionMarker(*content, spec.marker);

  if (spec.disabled) {
    if (missing) return std::string();
    if (owned) {
      auto removed = removePath(target);
      if (!removed && !isNotFound(removed.error())) {
        return fail(withSubject("remove", spec.subject, removed.error()));
      }
      return std::string();
    }
    if (spec.ignoreForeignWhenDisabled) return std::string();
    return fail(conflictAt(target));
  }

  if (!missing && !owned) return fail(conflictAt(target));
  if (owned && *content == spec.source) return target;
  TL_TRY(installExtensionText(spec, target, !missing));
  return target;
}

// A foreign file under this name is a conflict even when the extension is switched off.
Result<std::string> reconcileManagedPiExtension(const std::string& agentDir, bool enabled) {
  return reconcileManagedPiExtensionFile(agentDir,
                                         {
                                             .filename = "tarnline.ts",
                                             .marker = std::string(kManagedPiExtensionMarker),
                                             .source = embedded::tarnlineExtension(),
                                             .disabled = !enabled,
                                             .ignoreForeignWhenDisabled = false,
                                             .subject = "managed Pi extension",
                                         });
}

// A foreign file under this name is an error only while the extension is switched on; switched
// off, it is left alone and the result is the empty path.
Result<std::string> reconcileManagedPiUIExtension(const std::string& agentDir, bool enabled) {
  return reconcileManagedPiExtensionFile(agentDir,
                                         {
                                             .filename = "tarnline-ui.ts",
                                             .marker = "// tarnline-managed-pi-ui-extension:v1",
                                             .source = embedded::tarnlineUiExtension(),
                                             .disabled = !enabled,
                                             .ignoreForeignWhenDisabled = true,
                                             .subject = "managed Pi compact UI",
                                         });
}

Result<std::string> ensurePiTarnCodexExtension(const config::LauncherHome& launcher) {
  return ensurePiTarnCodexExtensionWith(launcher, embedded::tarnlineExtension());
}

Result<std::string> ensurePiTarnCodexExtensionWith(const config::LauncherHome& launcher,
                                                   std::string_view source) {
  const config::LauncherLayout layout = TL_TRY(launcher.asGiven);
  const std::string dir = layout.privateProviderDir();
  TL_TRY(makeDirs(dir, 0700));
  const std::string path = joinPath(dir, "index.ts");
  // A larger file cannot be the same: it is not even read.
  if (auto current = readFile(path, source.size()); current && *current == source) return path;
  // A private copy in the launcher's own folder: a plain rewrite is enough.
  TL_TRY(writeFile(path, source, 0600));
  return path;
}

}  // namespace tl::piconfig
