// The setup report: seven read-only checks of the local installation. It
// repairs nothing and makes no network request.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/text_sink.h"

namespace tl::launch {

struct DoctorCheck {
  std::string name;
  std::string message;
  bool ok = false;
};

DoctorCheck checkPi();
// The Node that would run Pi: the managed one, else the search path's.
DoctorCheck checkNode();
// The certificates that HTTPS requests trust: where they are found.
DoctorCheck checkTrustedCertificates();
DoctorCheck checkToken();
DoctorCheck checkTLPath();
DoctorCheck checkManagedExtension();
DoctorCheck checkManagedSearch();

// The seven checks in report order.
std::vector<DoctorCheck> doctorChecks();

// "✓ name: message" or "✗ name: message", one line per check.
std::string formatDoctorCheck(const DoctorCheck& check);

// Prints the report; never fails because of what it finds.
[[nodiscard]] Result<void> runDoctor(const TextSink& out);

}  // namespace tl::launch
