#include "cli/plain_http_warnings.h"

#include "auth/credential_store.h"
#include "base/text.h"
#include "cli/stream_sinks.h"

namespace tl::cli {

void warnOfPlainHttp(const config::Config& config,
                     std::initializer_list<config::TokenDestination> destinations) {
  const TextSink err = stderrSink();
  for (const std::string& warning : config::plainHttpTokenWarnings(config, destinations)) {
    std::ignore = err("tl: warning: " + warning + "\n");
  }
}

void warnOfPlainHttpForStoredToken(const config::Config& config,
                                   std::initializer_list<config::TokenDestination> destinations) {
  if (trimSpace(auth::storedTokenOrEmpty(config.launcher)).empty()) return;
  warnOfPlainHttp(config, destinations);
}

}  // namespace tl::cli
