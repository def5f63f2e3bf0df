#include "piconfig/settings_seeding.h"

#include <string_view>

#include "base/json.h"
#include "base/text.h"
#include "piconfig/settings_file.h"

namespace tl::piconfig {

namespace {

constexpr const char* kManagedProvider = "tarn-codex";
// Retired provider whose users move to the managed Codex provider.
constexpr const char* kRetiredProvider = "tarn-deepseek";

// A value of another type reads as missing, so seeding may replace it.
std::optional<std::string> stringAt(const Json& settings, const char* key) {
  auto it = settings.find(key);
  if (it == settings.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool isNonBlank(const std::optional<std::string>& value) {
  return value && !trimSpace(*value).empty();
}

}  // namespace

Result<void> ensurePiDefaultModel(const PiFolders& folders, const PiModelCatalogSource& catalog) {
  // Fetched before the lock is taken: no lock is held across the network.
  return ensurePiDefaultModelFrom(folders, catalog());
}

Result<void> ensurePiDefaultModelFrom(const PiFolders& folders, const PiModelCatalog& catalog,
                                      std::chrono::milliseconds lockWait) {
  const std::string defaultModel = trimSpace(catalog.defaultModel).empty()
                                       ? std::string(piTarnCodexModels[0])
                                       : catalog.defaultModel;
  const PiSettingsMutation seed = [&](Json& settings) -> Result<bool> {
    const auto provider = stringAt(settings, "defaultProvider");
    const auto model = stringAt(settings, "defaultModel");

    if (provider == kRetiredProvider) {
      settings["defaultProvider"] = kManagedProvider;
      settings["defaultModel"] = defaultModel;
      return true;
    }
    if (provider == kManagedProvider && model && !model->empty()) {
      if (auto successor = catalog.replacement(*model)) {
        settings["defaultModel"] = *successor;
        return true;
      }
    }
    if (isNonBlank(model)) return false;
    if (isNonBlank(provider) && trimSpace(*provider) != kManagedProvider) return false;

    settings["defaultModel"] = defaultModel;
    if (!isNonBlank(provider)) settings["defaultProvider"] = kManagedProvider;
    return true;
  };
  return updatePiSettings(folders, seed, lockWait);
}

Result<void> ensurePiDesktopUIDefaults(const PiFolders& folders) {
  return updatePiSettings(folders, [](Json& settings) -> Result<bool> {
    bool changed = false;
    if (!settings.contains("tuiMode")) {
      settings["tuiMode"] = "fullscreen";
      changed = true;
    }
    if (!settings.contains("hideThinkingBlock")) {
      settings["hideThinkingBlock"] = false;
      changed = true;
    }
    return changed;
  });
}

}  // namespace tl::piconfig
