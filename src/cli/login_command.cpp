#include "auth/browser.h"
#include "auth/device_login_flow.h"
#include "cli/command_actions.h"
#include "cli/plain_http_warnings.h"
#include "cli/stream_sinks.h"
#include "config/config.h"

namespace tl::cli {

namespace {

constexpr std::string_view browserNotOpened =
    "  (No browser could be opened: open the address above yourself.)\n";

// The text flow opens the verification address for the user. The opener
// writes only when no browser could be started; the address is on the
// screen already, so standard error gets a pointer to it instead.
void openLoginURL(const std::string& url, const std::string& searchPath) {
  bool opened = true;
  auth::openURL(url, searchPath, [&opened](std::string_view) -> Result<void> {
    opened = false;
    return {};
  });
  if (!opened) std::ignore = stderrSink()(browserNotOpened);
}

}  // namespace

Result<void> runLogin(const Invocation& invocation) {
  const config::Config& config = invocation.config;
  // The device code and the new token travel between here and there, and
  // a replaced token goes there to be revoked.
  warnOfPlainHttp(config, {config::TokenDestination::IdentityService});
  auth::DeviceLoginDeps deps = auth::newDeviceLoginDeps(
      config, stderrSink(),
      [&](const std::string& url) { openLoginURL(url, config.system.searchPath); });
  if (invocation.flag("json")) return auth::runDeviceLoginJSON(deps, stdoutSink());
  return auth::runDeviceFlow(deps, stdoutSink());
}

}  // namespace tl::cli
