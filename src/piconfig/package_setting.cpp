#include "piconfig/package_setting.h"

#include "base/files.h"
#include "base/json.h"
#include "piconfig/agent_dir.h"
#include "piconfig/settings_file.h"
#include "piconfig/settings_json.h"

namespace tl::piconfig {

namespace {

constexpr std::string_view kNotAnArray = "Pi settings packages is not an array";

bool names(const Json& entry, const std::string& path) {
  // The type test must come first, because `get_ref` throws on a non-string. Entries of other
  // types therefore never match and are kept.
  return entry.is_string() && entry.get_ref<const std::string&>() == path;
}

}  // namespace

Result<void> reconcileManagedPackageSetting(const PiFolders& folders,
                                            const std::string& packagePath, bool present) {
  return updatePiSettings(folders, [&](Json& settings) -> Result<bool> {
    Json packages = Json::array();
    if (auto it = settings.find("packages"); it != settings.end()) {
      if (!it->is_array()) return fail(std::string(kNotAnArray));
      packages = *it;
    }
    Json kept = Json::array();
    int matches = 0;
    for (const Json& entry : packages) {
      if (names(entry, packagePath)) {
        ++matches;
        if (!present || matches > 1) continue;
      }
      kept.push_back(entry);
    }
    if (present && matches == 1) return false;
    if (!present && matches == 0) return false;
    if (present && matches == 0) kept.push_back(packagePath);
    settings["packages"] = std::move(kept);
    return true;
  });
}

Result<bool> inspectManagedPackageSetting(const std::string& agentDir,
                                          const std::string& packagePath) {
  const std::string path = piSettingsPath(agentDir);
  if (path.empty()) return fail(std::string(kNoPiConfigurationDirectory));
  auto content = readFile(path, kPiSettingsFileLimit);
  if (!content) {
    if (isNotFound(content.error())) return false;
    return fail(wrap(content.error(), "read Pi settings"));
  }
  auto settings = decodePiSettings(*content);
  if (!settings) return fail(wrap(settings.error(), "parse Pi settings"));
  auto it = settings->find("packages");
  if (it == settings->end()) return false;
  if (!it->is_array()) return fail(std::string(kNotAnArray));
  int matches = 0;
  for (const Json& entry : *it) matches += names(entry, packagePath) ? 1 : 0;
  return matches == 1;
}

}  // namespace tl::piconfig
