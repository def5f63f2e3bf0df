// What the system, not tl, says through the process environment: the home
// folder, the search path, Pi's own agent folder variable, the trusted certificates and proxies
// of HTTPS requests, and the terminal's colour variables. Read once by the
// command layer with the settings and handed down like them.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/http.h"
#include "base/style.h"

namespace tl::config {

using Getenv = std::function<std::string(std::string_view name)>;

struct SystemEnvironment {
  // HOME as given: the launcher's folders (LauncherHome) and Pi's default
  // agent folder are under it.
  std::string home;
  // PATH, where a Node of the user's own is looked for.
  std::string searchPath;
  // PI_CODING_AGENT_DIR as given: Pi's agent folder when set.
  std::string piAgentDir;
  // SSL_CERT_FILE, SSL_CERT_DIR and the proxy variables.
  HttpSystemSettings http;
  // TERM, COLORTERM and NO_COLOR.
  TerminalColorVariables terminal;
};

SystemEnvironment resolveSystemEnvironment(const Getenv& getenv);

}  // namespace tl::config
