// The models a relay grant offers, with their labels, the default and the
// ids that were retired in favour of others.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tl::piconfig {

struct PiModel {
  std::string id;     // trimmed, never empty
  std::string label;  // trimmed, may be empty
};

struct PiModelCatalog {
  std::vector<PiModel> models;                   // the default first, no id twice
  std::string defaultModel;                      // models[0].id in every catalog built here
  std::map<std::string, std::string> retiredTo;  // retired id -> its successor

  std::vector<std::string> ids() const;
  // The catalog model a retired id should become: follows the successor
  // chain for at most eight steps, else falls back to the default.
  std::optional<std::string> replacement(std::string_view id) const;
};

// The models of the managed Codex grant, default first. The only list of
// these ids.
inline constexpr std::array<std::string_view, 4> piTarnCodexModels = {
    "gpt-6.1-sol", "gpt-5.6-terra", "gpt-6-luna", "gpt-6-astra"};

// Stands in whenever the service's catalog cannot be had.
PiModelCatalog builtinPiModelCatalog();

// A source of the catalog, asked once per use; never fails (the built-in
// catalog stands in).
using PiModelCatalogSource = std::function<PiModelCatalog()>;

}  // namespace tl::piconfig
