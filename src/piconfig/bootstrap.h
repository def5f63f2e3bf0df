// The bootstrap document that the managed provider extension inside Pi asks
// the launcher for: where the relay is, which token to send, and the models
// of each Codex grant of the account.
#pragma once

#include <string>
#include <vector>

#include "auth/account_records.h"
#include "base/error.h"
#include "base/json.h"
#include "config/config.h"
#include "piconfig/model_catalog.h"

namespace tl::piconfig {

struct PiBootstrapModel {
  std::string id;
  std::string label;       // left out of the document when empty
  bool isDefault = false;  // left out of the document when false
};

struct PiBootstrapProvider {
  std::string kind;             // always "codex"
  std::string relayProviderID;  // as the service sent it
  std::vector<std::string> models;
  std::vector<PiBootstrapModel> modelInfo;
};

struct PiBootstrap {
  int version = 1;
  std::string relayURL;
  std::string authToken;
  std::vector<PiBootstrapProvider> providers;
};

// The document's JSON, keys in their fixed order.
OrderedJson toJson(const PiBootstrap& document);

// Asks the identity service at `config.authHost` afresh for the grants of
// the stored session.
[[nodiscard]] Result<PiBootstrap> fetchPiBootstrap(const config::Config& config);

// The catalog of the account of `token` (untrimmed) from the identity service
// at `authHost`; the built-in catalog when the token is blank or the service
// has none to give. The cached provider answers under `launcher` go with a
// fresh list.
PiModelCatalog accountPiModelCatalog(const config::LauncherHome& launcher,
                                     std::string_view authHost, std::string_view token,
                                     const HttpSystemSettings& http);

// A provider of the Codex OAuth type, whatever its spelling.
bool isCodexProvider(const auth::ProviderInfo& info);

// A catalog from the service's model rows: the first default-flagged row
// first, retired and repeated ids left out. Nothing when no row is usable.
std::optional<PiModelCatalog> catalogFromModels(const std::vector<auth::ProviderModel>& rows);

// The catalog of the first Codex provider that lists any models.
std::optional<PiModelCatalog> piModelCatalogFrom(const std::vector<auth::ProviderInfo>& infos);

}  // namespace tl::piconfig
