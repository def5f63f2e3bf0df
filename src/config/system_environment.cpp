/*
 * Copies the system's variables through the given lookup into one value, without checking them.
 */
#include "config/system_environment.h"

namespace tl::config {

SystemEnvironment resolveSystemEnvironment(const Getenv& getenv) {
  SystemEnvironment system;
  system.home = getenv("HOME");
  system.searchPath = getenv("PATH");
  system.piAgentDir = getenv("PI_CODING_AGENT_DIR");
  system.http.certFile = getenv("SSL_CERT_FILE");
  system.http.certDir = getenv("SSL_CERT_DIR");
  for (const char* variable :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    // Only the values are kept, not which variable each came from; unset ones are skipped, and
    // equal values appear once per variable.
    if (std::string value = getenv(variable); !value.empty()) {
      system.http.proxySettings.push_back(std::move(value));
    }
  }
  system.terminal = {
      .term = getenv("TERM"), .colorTerm = getenv("COLORTERM"), .noColor = getenv("NO_COLOR")};
  return system;
}

}  // namespace tl::config
