// Settings come from TL_* environment variables only, resolved once by the
// command layer and handed down with what the system says (SystemEnvironment);
// an empty value counts as unset.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "config/launcher_layout.h"
#include "config/system_environment.h"

namespace tl::config {

struct Config {
  std::string relayHost;
  std::string relayScheme;
  std::string authHost;
  std::string caOverride;
  std::string lang;
  std::string accessCheckHost;
  // The launch timing lines: TL_LAUNCH_DIAGNOSTICS exactly "1".
  bool launchDiagnostics = false;
  // The managed files Pi loads, each on unless its switch is a false word
  // (isFalse): TL_PI_MANAGED_PROVIDER, TL_PI_COMPACT_UI,
  // TL_PI_MANAGED_WEB_SEARCH.
  bool managedProvider = true;
  bool compactUI = true;
  bool managedWebSearch = true;
  // How long a launch's update probe is remembered: TL_UPDATE_CHECK_TTL_S
  // when it is a whole number above 0, else one hour.
  std::chrono::seconds updateCheckTTL{3600};
  // The device flow's client and the audience of its tokens:
  // TL_IDENTITY_CLIENT_ID and TL_IDENTITY_AUDIENCE, trimmed, "tl" when blank.
  std::string identityClientID = "tl";
  std::string identityAudience = "tl";
  // Not settings of tl but read with them, so that nothing below the command
  // layer reads the environment.
  SystemEnvironment system{};
  // The launcher's folders under system.home, resolved with the rest.
  LauncherHome launcher{};
};

// "0", "no", "off", "false", "disabled" after trimming, in any case. Unset,
// empty and anything else (typos included) leave a feature on.
bool isFalse(std::string_view value);

// The settings and the system environment as `getenv` reports them, with
// the launcher's folders under its HOME (the one file-system step: the
// home's links are resolved). Never fails; a missing home is kept as the
// launcher folders' error.
Config resolveConfig(const Getenv& getenv);
// resolveConfig over the process environment.
Config resolveConfigFromEnvironment();

// The cleaned URL when `value` is scheme://host[:port] with nothing after it.
std::optional<std::string> usableBaseURL(std::string_view value);

}  // namespace tl::config
