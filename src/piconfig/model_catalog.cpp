#include "piconfig/model_catalog.h"

#include <algorithm>

namespace tl::piconfig {

namespace {
constexpr int kMaxReplacementSteps = 8;
}

std::vector<std::string> PiModelCatalog::ids() const {
  std::vector<std::string> out;
  out.reserve(Models.size());
  for (const auto& model : Models) out.push_back(model.ID);
  return out;
}

std::optional<std::string> PiModelCatalog::replacement(std::string_view id) const {
  auto retired = RetiredTo.find(std::string(id));
  if (retired == RetiredTo.end()) return std::nullopt;
  std::string candidate = retired->second;
  for (int step = 0; step < kMaxReplacementSteps; ++step) {
    const bool offered =
        std::ranges::any_of(Models, [&](const PiModel& model) { return model.ID == candidate; });
    if (offered) return candidate;
    auto next = RetiredTo.find(candidate);
    if (next == RetiredTo.end()) break;
    candidate = next->second;
  }
  if (Default.empty()) return std::nullopt;
  return Default;
}

PiModelCatalog builtinPiModelCatalog() {
  PiModelCatalog catalog;
  for (const auto id : piTarnCodexModels) catalog.Models.push_back({std::string(id), ""});
  catalog.Default = std::string(piTarnCodexModels[0]);
  catalog.RetiredTo = {
      {"gpt-6-sol", std::string(piTarnCodexModels[0])},
      {"gpt-5.6-sol", std::string(piTarnCodexModels[0])},
      {"gpt-5.6-luna", std::string(piTarnCodexModels[2])},
  };
  return catalog;
}

}  // namespace tl::piconfig
