/*
 * Lists a catalog's ids, finds the successor of a retired id, and builds the fixed catalog used
 * when the service gives none.
 */
#include "piconfig/model_catalog.h"

#include <algorithm>

namespace tl::piconfig {

namespace {
// Bounds the successor walk, so a cycle such as a -> b -> a still ends.
constexpr int kMaxReplacementSteps = 8;
}

std::vector<std::string> PiModelCatalog::ids() const {
  std::vector<std::string> out;
  out.reserve(models.size());
  for (const auto& model : models) out.push_back(model.id);
  return out;
}

std::optional<std::string> PiModelCatalog::replacement(std::string_view id) const {
  auto retired = retiredTo.find(std::string(id));
  // An id that was never retired has no replacement; the default is not offered for it.
  if (retired == retiredTo.end()) return std::nullopt;
  std::string candidate = retired->second;
  for (int step = 0; step < kMaxReplacementSteps; ++step) {
    const bool offered =
        std::ranges::any_of(models, [&](const PiModel& model) { return model.id == candidate; });
    if (offered) return candidate;
    auto next = retiredTo.find(candidate);
    if (next == retiredTo.end()) break;
    candidate = next->second;
  }
  // Reached when the chain ends at an id that is not offered, or when the steps run out.
  if (defaultModel.empty()) return std::nullopt;
  return defaultModel;
}

PiModelCatalog builtinPiModelCatalog() {
  PiModelCatalog catalog;
  for (const auto id : piTarnCodexModels) catalog.models.push_back({std::string(id), ""});
  catalog.defaultModel = std::string(piTarnCodexModels[0]);
  // The successors are picked by position, so reordering `piTarnCodexModels` changes them: index 2
  // sends "gpt-5.6-luna" to "gpt-6-luna".
  catalog.retiredTo = {
      {"gpt-6-sol", std::string(piTarnCodexModels[0])},
      {"gpt-5.6-sol", std::string(piTarnCodexModels[0])},
      {"gpt-5.6-luna", std::string(piTarnCodexModels[2])},
  };
  return catalog;
}

}  // namespace tl::piconfig
