// The setup report: six read-only checks of the local installation. It
// repairs nothing and makes no network request.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/text_sink.h"

namespace tl::launch {

struct doctorCheck {
  std::string name;
  std::string message;
  bool ok = false;
};

doctorCheck checkPi();
// The Node that would run Pi: the managed one, else the search path's.
doctorCheck checkNode();
doctorCheck checkToken();
doctorCheck checkTLPath();
doctorCheck checkManagedExtension();
doctorCheck checkManagedSearch();

// The six checks in report order.
std::vector<doctorCheck> doctorChecks();

// "✓ name: message" or "✗ name: message", one line per check.
std::string formatDoctorCheck(const doctorCheck& check);

// Prints the report; never fails because of what it finds.
[[nodiscard]] Result<void> runDoctor(const TextSink& out);

}  // namespace tl::launch
