// The launch-time update nudge: at most one probe per time window, remembered
// by the modification time of ~/.tarnline/last-update-check.
#pragma once

#include <chrono>
#include <string>

namespace tl::runtime {

inline constexpr std::chrono::seconds defaultUpdateCheckTTL{3600};

// TL_UPDATE_CHECK_TTL_S when it is a whole number above 0, else one hour.
std::chrono::seconds updateCheckTTL();
// The marker exists and is younger than the window.
bool checkCacheFresh();
// Creates the marker (and its folder) and sets its times to now; failures are ignored.
void touchUpdateCache();

// The nudge text, or empty. Probes the built-in release host.
std::string launchUpdateCheck();
// The same against a given release base URL.
std::string launchUpdateCheckAt(const std::string& baseURL);

}  // namespace tl::runtime
