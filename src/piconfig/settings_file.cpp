#include "piconfig/settings_file.h"

#include <optional>

#include "base/files.h"
#include "base/text.h"
#include "piconfig/agent_dir.h"
#include "piconfig/settings_json.h"
#include "piconfig/settings_lock.h"

namespace tl::piconfig {

namespace {

constexpr std::string_view kParseContext = "parse Pi settings without modifying it";

struct LoadedPiSettings {
  Json settings;  // always an object
  mode_t permissions = 0600;
};

// The file's text and status, or nothing when there is no file.
Result<std::optional<FileWithStatus>> readPiSettingsText(const std::string& path) {
  auto content = readFileWithStatus(path, kPiSettingsFileLimit);
  if (content) return std::optional<FileWithStatus>(std::move(*content));
  if (isNotFound(content.error())) return std::optional<FileWithStatus>();
  return fail(wrap(content.error(), "read Pi settings"));
}

// A missing file is an empty object with 0600; content that is not exactly
// one JSON object is refused.
Result<LoadedPiSettings> decodePiSettingsText(const std::optional<FileWithStatus>& content) {
  if (!content) return LoadedPiSettings{Json::object(), 0600};
  const mode_t permissions = content->status.st_mode & 0777;
  if (trimSpace(content->text).empty()) return LoadedPiSettings{Json::object(), permissions};

  auto decoded = decodePiSettings(content->text);
  if (!decoded) return fail(wrap(decoded.error(), kParseContext));
  return LoadedPiSettings{std::move(*decoded), permissions};
}

}  // namespace

Result<void> writePiSettingsMap(const std::string& path, const Json& settings, mode_t permissions) {
  const std::string text = encodePiSettings(settings);
  const std::string dir = dirName(path);
  TL_TRY(makeDirs(dir, 0700));
  AtomicFile staging = TL_TRY(AtomicFile::create(path, ".settings.json.tmp-*", permissions));
  TL_TRY(staging.write(text));
  TL_TRY(staging.close(FileSync::No));
  return staging.commit(SyncFolder::No);
}

Result<void> updatePiSettings(const PiFolders& folders, const PiSettingsMutation& mutate,
                              std::chrono::milliseconds lockWait) {
  const std::string path = piSettingsPath(folders.agentDir);
  if (path.empty()) return fail(std::string(kNoPiConfigurationDirectory));
  PiSettingsLock lock = TL_TRY(lockPiSettings(folders.launcher, path, lockWait));
  const auto content = TL_TRY(readPiSettingsText(path));
  LoadedPiSettings loaded = TL_TRY(decodePiSettingsText(content));
  const bool changed = TL_TRY(mutate(loaded.settings));
  if (!changed) return {};
  return writePiSettingsMap(path, loaded.settings, loaded.permissions);
}

}  // namespace tl::piconfig
