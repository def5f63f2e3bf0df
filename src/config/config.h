// Settings come from TL_* environment variables only, resolved afresh at each
// use; an empty value counts as unset.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tl::config {

struct Config {
  std::string relayHost;
  std::string relayScheme;
  std::string authHost;
  std::string caOverride;
  std::string lang;
  std::string accessCheckHost;
};

using Getenv = std::function<std::string(std::string_view name)>;

Config Resolve(const Getenv& getenv);
// Resolve over the process environment.
Config OSResolve();

// The cleaned URL when `value` is scheme://host[:port] with nothing after it.
std::optional<std::string> usableBaseURL(std::string_view value);

// The launcher home: the user's home folder followed by ".tarnline".
[[nodiscard]] Result<std::string> CacheDir();
[[nodiscard]] Result<std::string> UpdateCacheFilePath();

}  // namespace tl::config
