#include "cli/plain_http_warnings.h"

#include <string>
#include <vector>

#include "auth/credential_store.h"
#include "base/text.h"
#include "cli/stream_sinks.h"

namespace tl::cli {

namespace {

void printWarnings(const std::vector<std::string>& warnings) {
  const TextSink err = stderrSink();
  for (const std::string& warning : warnings) {
    std::ignore = err("tl: warning: " + warning + "\n");
  }
}

}  // namespace

void warnOfPlainHttp(const config::Config& config,
                     std::initializer_list<config::TokenDestination> destinations) {
  printWarnings(config::plainHttpTokenWarnings(config, destinations));
}

void warnOfPlainHttpForStoredToken(const config::Config& config,
                                   std::initializer_list<config::TokenDestination> destinations) {
  // The addresses first: with none over plain http (the usual case) the
  // token file is not read just for this.
  const auto warnings = config::plainHttpTokenWarnings(config, destinations);
  if (warnings.empty() || trimSpace(auth::storedTokenOrEmpty(config.launcher)).empty()) return;
  printWarnings(warnings);
}

}  // namespace tl::cli
