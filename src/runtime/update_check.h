// The launch-time update nudge: at most one probe per time window, remembered
// by the modification time of ~/.tarnline/last-update-check.
#pragma once

#include <chrono>
#include <string>

#include "base/http.h"

namespace tl::runtime {

// The marker exists and is younger than `window`.
bool checkCacheFresh(std::chrono::seconds window);
// Creates the marker (and its folder) and sets its times to now; failures are ignored.
void touchUpdateCache();

// The nudge text, or empty, probing at most once per `window`. Probes the
// built-in release host, trusting and redacting as `system` says.
std::string launchUpdateCheck(std::chrono::seconds window, const HttpSystemSettings& system);
// The same against a given release base URL.
std::string launchUpdateCheckAt(const std::string& baseURL, std::chrono::seconds window,
                                const HttpSystemSettings& system);

}  // namespace tl::runtime
