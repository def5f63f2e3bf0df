// The two faces of a device login over one protocol client: the text flow
// for a terminal and the JSON-lines flow for callers without one. Both reach
// the network, the clock and the credential store through DeviceLoginDeps.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "auth/device_login.h"
#include "base/error.h"
#include "base/text_sink.h"
#include "config/config.h"

namespace tl::auth {

struct DeviceLoginDeps {
  // Readies the credential store before the pairing starts (none: nothing
  // to ready); its failure ends the login with nothing asked of the service.
  std::function<Result<void>()> prepareInstall;
  std::function<Result<DeviceStartResult>()> start;
  std::function<Result<DevicePollResult>(const std::string& deviceCode)> poll;
  // Stores the new token (replaceDeviceCredential).
  std::function<Result<void>(const std::string& token)> install;
  std::function<void(std::chrono::milliseconds)> sleep;
  // Steady time paces the polls; wall time judges the token's expiry.
  Clock clock;
  // The verification path as the full address shown to the user.
  std::function<std::string(const std::string& path)> browserURL;
  // The text flow hands the address to the browser; the JSON flow never does.
  std::function<void(const std::string& url)> openBrowser;
};

// The real dependencies: one identity client with a 15-second time-out,
// the real clock and sleep, the credential store (its folder readied first), `warnings` for the
// revocation warning and `openBrowser` for the text flow.
DeviceLoginDeps newDeviceLoginDeps(const config::Config& config, TextSink warnings,
                                   std::function<void(const std::string& url)> openBrowser);

using LoadToken = std::function<Result<std::string>()>;
using SaveToken = std::function<Result<void>(std::string_view token)>;
using RevokeToken = std::function<Result<void>(std::string_view token)>;

// Saves the new token and revokes the previous session when it was a
// different one; a failed revocation is a warning, not a failure. A new
// token that cannot be kept is revoked, since no one holds it any more.
[[nodiscard]] Result<void> replaceDeviceCredential(std::string_view token, const TextSink& warnings,
                                                   const LoadToken& load, const SaveToken& save,
                                                   const RevokeToken& revoke);

// The interactive flow: prompt, one dot per poll, final message on `out`.
[[nodiscard]] Result<void> runDeviceFlow(const DeviceLoginDeps& deps, const TextSink& out);

// The JSON-lines flow: one event object per line on `events`.
[[nodiscard]] Result<void> runDeviceLoginJSON(const DeviceLoginDeps& deps, const TextSink& events);

// The "reason" word of an error event.
std::string deviceLoginJSONReason(const Error& err);

}  // namespace tl::auth
