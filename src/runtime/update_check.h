// The launch-time update nudge: at most one probe per time window, remembered
// by the modification time of the launcher home's update-check marker.
#pragma once

#include <chrono>
#include <string>

#include "base/http.h"
#include "config/launcher_layout.h"

namespace tl::runtime {

// The marker under `home` exists and is younger than `window`; never
// without a home folder.
bool checkCacheFresh(const config::LauncherHome& home, std::chrono::seconds window);
// Creates the marker (and its folder) and sets its times to now; failures are ignored.
void touchUpdateCache(const config::LauncherHome& home);

// The nudge text, or empty, probing at most once per `window`. Probes the
// built-in release host, trusting and redacting as `system` says.
std::string launchUpdateCheck(const config::LauncherHome& home, std::chrono::seconds window,
                              const HttpSystemSettings& system);
// The same against a given release base URL.
std::string launchUpdateCheckAt(const std::string& baseURL, const config::LauncherHome& home,
                                std::chrono::seconds window, const HttpSystemSettings& system);

}  // namespace tl::runtime
