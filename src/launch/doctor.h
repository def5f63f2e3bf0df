// The setup report: seven read-only checks of the local installation. It
// repairs nothing and makes no network request.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/http.h"
#include "base/text_sink.h"
#include "config/config.h"

namespace tl::launch {

struct DoctorCheck {
  std::string name;
  std::string message;
  bool ok = false;
};

DoctorCheck checkPi(const config::LauncherHome& home);
// The Node that would run Pi: the managed one, else the search path's
// (config.system.searchPath); an old one is sent to the installer of the
// identity service (config.authHost).
DoctorCheck checkNode(const config::Config& config);
// The certificates that HTTPS requests trust (SSL_CERT_FILE and SSL_CERT_DIR
// as `http` gives them, else the system's): where they are found.
DoctorCheck checkTrustedCertificates(const HttpSystemSettings& http);
DoctorCheck checkToken(const config::LauncherHome& home);
DoctorCheck checkTLPath();
// The launcher's files in Pi's agent folder `agentDir`.
DoctorCheck checkManagedExtension(const std::string& agentDir);
DoctorCheck checkManagedSearch(const std::string& agentDir);

// The seven checks in report order, under `config`.
std::vector<DoctorCheck> doctorChecks(const config::Config& config);

// "✓ name: message" or "✗ name: message", one line per check.
std::string formatDoctorCheck(const DoctorCheck& check);

// Prints the report; never fails because of what it finds.
[[nodiscard]] Result<void> runDoctor(const TextSink& out, const config::Config& config);

}  // namespace tl::launch
