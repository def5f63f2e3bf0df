/*
 * Maps each destination to its configured address, keeps the hosts that plainHttpRemoteHost
 * reports, and words one warning for each.
 */
#include "config/plain_http.h"

#include <algorithm>

#include "base/url.h"

namespace tl::config {

namespace {

std::string addressOf(const Config& config, TokenDestination destination) {
  switch (destination) {
    case TokenDestination::AccountService:
      return config.accessCheckHost;
    case TokenDestination::IdentityService:
      return config.authHost;
    case TokenDestination::Relay:
      return config.relayScheme + "://" + config.relayHost;
  }
  // Reached only by a value outside the enumerators; each named case returns above.
  return {};
}

}  // namespace

std::vector<std::string> plainHttpTokenWarnings(
    const Config& config, std::initializer_list<TokenDestination> destinations) {
  std::vector<std::string> hosts;
  for (TokenDestination destination : destinations) {
    const std::string host = plainHttpRemoteHost(addressOf(config, destination));
    // The search drops repeats and keeps first-seen order. An access check that fell back to an
    // http relay shares its host, so the two give one warning.
    if (!host.empty() && std::ranges::find(hosts, host) == hosts.end()) hosts.push_back(host);
  }
  std::vector<std::string> warnings;
  for (const std::string& host : hosts) {
    warnings.push_back("the session token goes to " + host + " over plain http, unencrypted");
  }
  return warnings;
}

}  // namespace tl::config
