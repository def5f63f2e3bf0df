#include "piconfig/bootstrap.h"

#include <chrono>
#include <set>

#include <fmt/format.h>

#include "auth/account_client.h"
#include "auth/credential_store.h"
#include "base/http.h"
#include "base/text.h"
#include "config/config.h"

namespace tl::piconfig {

namespace {

constexpr std::chrono::milliseconds kProviderListTimeout{5000};

// The session token when one is stored and not blank; used untrimmed.
std::optional<std::string> usableToken() {
  auto token = auth::Load();
  if (!token || trimSpace(*token).empty()) return std::nullopt;
  return *token;
}

Result<std::vector<auth::ProviderInfo>> fetchGrants(const config::Config& config,
                                                    const std::string& token) {
  return auth::fetchProvidersLive(config.AuthHost, token, HttpClient(kProviderListTimeout));
}

PiModelCatalog defaultPiModelCatalog() {
  const auto token = usableToken();
  if (!token) return builtinPiModelCatalog();
  auto grants = fetchGrants(config::OSResolve(), *token);
  if (!grants) return builtinPiModelCatalog();
  return piModelCatalogFrom(*grants).value_or(builtinPiModelCatalog());
}

}  // namespace

std::function<PiModelCatalog()> currentPiModelCatalog = defaultPiModelCatalog;

bool isCodexProvider(const auth::ProviderInfo& info) {
  return equalFold(trimSpace(info.Type), "openai-codex-oauth");
}

std::optional<PiModelCatalog> catalogFromModels(const std::vector<auth::ProviderModel>& rows) {
  PiModelCatalog catalog;
  std::set<std::string> seen;
  bool has_default = false;
  for (const auto& row : rows) {
    const std::string id(trimSpace(row.ID));
    if (id.empty() || !seen.insert(id).second) continue;
    const std::string retired_to(trimSpace(row.RetiredTo));
    if (!retired_to.empty()) {
      catalog.RetiredTo[id] = retired_to;
      continue;
    }
    PiModel model{id, std::string(trimSpace(row.Label))};
    if (row.Default && !has_default) {
      has_default = true;
      catalog.Default = id;
      catalog.Models.insert(catalog.Models.begin(), std::move(model));
    } else {
      catalog.Models.push_back(std::move(model));
    }
  }
  if (catalog.Models.empty()) return std::nullopt;
  if (!has_default) catalog.Default = catalog.Models.front().ID;
  return catalog;
}

std::optional<PiModelCatalog> piModelCatalogFrom(const std::vector<auth::ProviderInfo>& infos) {
  for (const auto& info : infos) {
    if (isCodexProvider(info) && !info.Models.empty()) return catalogFromModels(info.Models);
  }
  return std::nullopt;
}

Result<PiBootstrap> currentPiBootstrap() {
  const auto token = usableToken();
  if (!token) return fail("Pi bootstrap requires `tl login`");
  const config::Config config = config::OSResolve();
  auto grants = fetchGrants(config, *token);
  if (!grants) return fail(wrap(grants.error(), "refresh subscription grants"));

  PiBootstrap document{
      .Version = 1,
      .RelayURL = fmt::format("{}://{}", config.RelayScheme, config.RelayHost),
      .AuthToken = *token,
      .Providers = {},
  };
  for (const auto& info : *grants) {
    if (!isCodexProvider(info)) continue;
    const PiModelCatalog catalog = catalogFromModels(info.Models).value_or(builtinPiModelCatalog());
    PiBootstrapProvider provider{
        .Kind = "codex", .RelayProviderID = info.ID, .Models = catalog.ids(), .ModelInfo = {}};
    for (const auto& model : catalog.Models) {
      provider.ModelInfo.push_back(
          {.ID = model.ID, .Label = model.Label, .Default = model.ID == catalog.Default});
    }
    document.Providers.push_back(std::move(provider));
  }
  return document;
}

OrderedJson toJson(const PiBootstrap& document) {
  OrderedJson providers = OrderedJson::array();
  for (const auto& provider : document.Providers) {
    OrderedJson entry = OrderedJson::object();
    entry["kind"] = provider.Kind;
    entry["relayProviderId"] = provider.RelayProviderID;
    entry["models"] = provider.Models;
    if (!provider.ModelInfo.empty()) {
      OrderedJson info = OrderedJson::array();
      for (const auto& model : provider.ModelInfo) {
        OrderedJson item = OrderedJson::object();
        item["id"] = model.ID;
        if (!model.Label.empty()) item["label"] = model.Label;
        if (model.Default) item["default"] = true;
        info.push_back(std::move(item));
      }
      entry["modelInfo"] = std::move(info);
    }
    providers.push_back(std::move(entry));
  }
  OrderedJson out = OrderedJson::object();
  out["version"] = document.Version;
  out["relayUrl"] = document.RelayURL;
  out["authToken"] = document.AuthToken;
  out["providers"] = std::move(providers);
  return out;
}

}  // namespace tl::piconfig
