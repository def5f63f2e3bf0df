/*
 * Turns the account's provider list into the models Pi can use, and into a bootstrap document with
 * the relay URL, the token and the Codex providers. Both paths fetch the list through
 * `fetchGrants` and filter its rows through `catalogFromModels`. They differ on failure:
 * `accountPiModelCatalog` falls back to the built-in catalog, while `fetchPiBootstrap` returns an
 * error.
 */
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
std::optional<std::string> usableToken(const config::LauncherHome& launcher) {
  std::string token = auth::storedTokenOrEmpty(launcher);
  if (trimSpace(token).empty()) return std::nullopt;
  return token;
}

Result<std::vector<auth::ProviderInfo>> fetchGrants(const config::LauncherHome& launcher,
                                                    std::string_view authHost,
                                                    std::string_view token,
                                                    const HttpSystemSettings& http) {
  return auth::fetchProvidersLive(launcher, authHost, token,
                                  HttpClient(http, kProviderListTimeout));
}

}  // namespace

PiModelCatalog accountPiModelCatalog(const config::LauncherHome& launcher,
                                     std::string_view authHost, std::string_view token,
                                     const HttpSystemSettings& http) {
  if (trimSpace(token).empty()) return builtinPiModelCatalog();
  auto grants = fetchGrants(launcher, authHost, token, http);
  // The caller cannot tell a failed fetch from an account without usable models: both give the
  // built-in catalog.
  if (!grants) return builtinPiModelCatalog();
  return piModelCatalogFrom(*grants).value_or(builtinPiModelCatalog());
}

bool isCodexProvider(const auth::ProviderInfo& info) {
  // Case and outer spaces do not matter, so " OpenAI-Codex-OAuth " matches too.
  return equalFold(trimSpace(info.type), "openai-codex-oauth");
}

// Splits the rows into offered models, default first, and a map from retired models to their
// replacements. Rows b, a (default) and c (retired to a) give the models a, b, the default a and
// the entry c to a.
std::optional<PiModelCatalog> catalogFromModels(const std::vector<auth::ProviderModel>& rows) {
  PiModelCatalog catalog;
  std::set<std::string> seen;
  bool hasDefault = false;
  for (const auto& row : rows) {
    const std::string id(trimSpace(row.id));
    // The test itself records the id, so the first row for an id wins, even a retired one, and
    // later duplicates are ignored.
    if (id.empty() || !seen.insert(id).second) continue;
    const std::string retiredTo(trimSpace(row.retiredTo));
    if (!retiredTo.empty()) {
      catalog.retiredTo[id] = retiredTo;
      // A retired row is not offered, and a default flag on it does not count.
      continue;
    }
    PiModel model{id, std::string(trimSpace(row.label))};
    // Only the first default row moves to the front; a later one is appended like an ordinary
    // model.
    if (row.isDefault && !hasDefault) {
      hasDefault = true;
      catalog.defaultModel = id;
      catalog.models.insert(catalog.models.begin(), std::move(model));
    } else {
      catalog.models.push_back(std::move(model));
    }
  }
  // When every usable row is retired there is nothing to offer, and the collected replacements are
  // dropped with the catalog.
  if (catalog.models.empty()) return std::nullopt;
  // Without a flagged default, the first model in the list takes that role.
  if (!hasDefault) catalog.defaultModel = catalog.models.front().id;
  return catalog;
}

std::optional<PiModelCatalog> piModelCatalogFrom(const std::vector<auth::ProviderInfo>& infos) {
  for (const auto& info : infos) {
    // The first Codex provider that lists rows decides. If none of its rows is usable, the result
    // is empty and later providers are not tried.
    if (isCodexProvider(info) && !info.models.empty()) return catalogFromModels(info.models);
  }
  return std::nullopt;
}

Result<PiBootstrap> fetchPiBootstrap(const config::Config& config) {
  const auto token = usableToken(config.launcher);
  // Checked before the request, so a launcher without a stored token fails without using the
  // network.
  if (!token) return fail("Pi bootstrap requires `tl login`");
  auto grants = fetchGrants(config.launcher, config.authHost, *token, config.system.http);
  if (!grants) return fail(wrap(grants.error(), "refresh subscription grants"));

  PiBootstrap document{
      .version = 1,
      .relayURL = fmt::format("{}://{}", config.relayScheme, config.relayHost),
      .authToken = *token,
      .providers = {},
  };
  for (const auto& info : *grants) {
    if (!isCodexProvider(info)) continue;
    // Each Codex provider gets its own catalog, or the built-in one when its rows offer nothing.
    // An account without Codex providers still succeeds, with an empty provider list.
    const PiModelCatalog catalog = catalogFromModels(info.models).value_or(builtinPiModelCatalog());
    PiBootstrapProvider provider{
        .kind = "codex", .relayProviderID = info.id, .models = catalog.ids(), .modelInfo = {}};
    for (const auto& model : catalog.models) {
      provider.modelInfo.push_back(
          {.id = model.id, .label = model.label, .isDefault = model.id == catalog.defaultModel});
    }
    document.providers.push_back(std::move(provider));
  }
  return document;
}

OrderedJson toJson(const PiBootstrap& document) {
  OrderedJson providers = OrderedJson::array();
  for (const auto& provider : document.providers) {
    OrderedJson entry = OrderedJson::object();
    entry["kind"] = provider.kind;
    entry["relayProviderId"] = provider.relayProviderID;
    entry["models"] = provider.models;
    // Empty details are left out rather than written as blanks: `modelInfo` without models,
    // `label` without text, and `default` unless it is true.
    if (!provider.modelInfo.empty()) {
      OrderedJson info = OrderedJson::array();
      for (const auto& model : provider.modelInfo) {
        OrderedJson item = OrderedJson::object();
        item["id"] = model.id;
        if (!model.label.empty()) item["label"] = model.label;
        if (model.isDefault) item["default"] = true;
        info.push_back(std::move(item));
      }
      entry["modelInfo"] = std::move(info);
    }
    providers.push_back(std::move(entry));
  }
  OrderedJson out = OrderedJson::object();
  out["version"] = document.version;
  out["relayUrl"] = document.relayURL;
  // The session token is written in clear text, so the resulting JSON must be handled as a secret.
  out["authToken"] = document.authToken;
  out["providers"] = std::move(providers);
  return out;
}

}  // namespace tl::piconfig
