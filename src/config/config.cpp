/*
 * Turns the TL_* variables into one Config through a lookup function passed in, so the same code
 * runs over the process environment or any other source. resolveConfig settles the relay first,
 * because the access-check address falls back to it, and reads the system values before the
 * launcher folders, which are built from their home. isFalse and usableBaseURL judge single
 * values, and a value they turn down leads to a default, not to an error.
 */
#include "config/config.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdlib>

#include "base/text.h"
#include "config/defaults.h"

namespace tl::config {

Config resolveConfig(const Getenv& getenv) {
  Config config;
  const std::string relay = getenv("TL_RELAY_HOST");
  if (relay.empty()) {
    config.relayHost = std::string(config::kRelayHost);
    config.relayScheme = "https";
  } else if (relay.starts_with("https://")) {
    config.relayHost = relay.substr(8);
    config.relayScheme = "https";
  } else if (relay.starts_with("http://")) {
    config.relayHost = relay.substr(7);
    config.relayScheme = "http";
  } else {
    // A bare host gets https, so plain http has to be asked for by its prefix.
    config.relayHost = relay;
    config.relayScheme = "https";
  }

  const std::string auth = getenv("TL_AUTH_HOST");
  config.authHost = auth.empty() ? std::string(config::kIdentityBaseURL) : auth;

  const std::string relayBase = config.relayScheme + "://" + config.relayHost;
  // An unusable address is dropped silently in favour of the relay's, so relayBase must be
  // complete by here.
  if (auto access = usableBaseURL(getenv("TL_ACCESS_CHECK_HOST"))) {
    config.accessCheckHost = *access;
  } else {
    config.accessCheckHost = relayBase;
  }

  config.lang = getenv("TL_LANG") == "ru" ? "ru" : "en";
  config.caOverride = getenv("TL_RELAY_CA");

  config.launchDiagnostics = getenv("TL_LAUNCH_DIAGNOSTICS") == "1";
  // An unset variable reads as empty, which is no false word, so the negation leaves the switch
  // on.
  config.managedProvider = !isFalse(getenv("TL_PI_MANAGED_PROVIDER"));
  config.compactUI = !isFalse(getenv("TL_PI_COMPACT_UI"));
  config.managedWebSearch = !isFalse(getenv("TL_PI_MANAGED_WEB_SEARCH"));
  const std::string ttl = getenv("TL_UPDATE_CHECK_TTL_S");
  long long seconds = 0;
  auto [end, ec] = std::from_chars(ttl.data(), ttl.data() + ttl.size(), seconds);
  // The whole text must be the number: "90s" stops the parse early and "99999999999999999999"
  // overflows, and both leave the default in place.
  if (!ttl.empty() && ec == std::errc() && end == ttl.data() + ttl.size() && seconds > 0) {
    config.updateCheckTTL = std::chrono::seconds(seconds);
  }
  // `trimmed` is a view into `value`, so the result is copied out before `value` goes away.
  auto trimmedOrTL = [&](std::string_view name) {
    const std::string value = getenv(name);
    const std::string_view trimmed = trimSpace(value);
    return std::string(trimmed.empty() ? std::string_view("tl") : trimmed);
  };
  config.identityClientID = trimmedOrTL("TL_IDENTITY_CLIENT_ID");
  config.identityAudience = trimmedOrTL("TL_IDENTITY_AUDIENCE");
  config.system = resolveSystemEnvironment(getenv);
  config.launcher = resolveLauncherHome(config.system.home);
  return config;
}

bool isFalse(std::string_view value) {
  std::string word(trimSpace(value));
  // tolower is undefined for negative values, hence the unsigned char parameter. " OFF " becomes
  // "off" and matches; "offf" does not.
  std::ranges::transform(word, word.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static constexpr std::array<std::string_view, 5> kFalseWords = {"0", "no", "off", "false",
                                                                  "disabled"};
  return std::ranges::find(kFalseWords, word) != kFalseWords.end();
}

Config resolveConfigFromEnvironment() {
  return resolveConfig([](std::string_view name) {
    // A string_view need not end in a null byte, so the name is copied for std::getenv; its null
    // for an unset variable becomes the empty string.
    const char* value = std::getenv(std::string(name).c_str());
    return value ? std::string(value) : std::string();
  });
}

namespace {
bool isSchemeChar(char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  if (first) return false;
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}
}  // namespace

std::optional<std::string> usableBaseURL(std::string_view value) {
  std::string_view cleaned = trimSpace(value);
  while (!cleaned.empty() && cleaned.back() == '/') cleaned.remove_suffix(1);
  if (cleaned.empty()) return std::nullopt;

  const size_t colon = cleaned.find(':');
  // "box:8080" gets past this and the scheme check, with "box" as its scheme, and is refused below
  // for lacking "//".
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (size_t i = 0; i < colon; ++i) {
    if (!isSchemeChar(cleaned[i], i == 0)) return std::nullopt;
  }
  std::string_view rest = cleaned.substr(colon + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  std::string_view authority = rest.substr(2);
  // Anything after the authority (a path, a query or a fragment) makes the
  // URL unusable as a base.
  if (authority.find_first_of("/?#") != std::string_view::npos) return std::nullopt;
  // What precedes the last '@' is user information: it is left out of the host checks but stays in
  // the returned URL.
  const size_t at = authority.rfind('@');
  std::string_view hostPort = at == std::string_view::npos ? authority : authority.substr(at + 1);
  std::string_view host = hostPort;
  // An address in brackets has colons of its own, so it is cut at the bracket and not at the last
  // colon: "[::1]:8080" gives host "[::1]".
  if (hostPort.starts_with("[")) {
    const size_t close = hostPort.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = hostPort.substr(0, close + 1);
    std::string_view after = hostPort.substr(close + 1);
    if (!after.empty() && !after.starts_with(":")) return std::nullopt;
  } else if (const size_t portColon = hostPort.rfind(':'); portColon != std::string_view::npos) {
    host = hostPort.substr(0, portColon);
    for (char c : hostPort.substr(portColon + 1)) {
      if (c < '0' || c > '9') return std::nullopt;
    }
  }
  if (host.empty()) return std::nullopt;
  for (char c : hostPort) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and count as
    // control characters.
    if (static_cast<unsigned char>(c) <= ' ' || c == '\\' || c == '"' || c == '<' || c == '>')
      return std::nullopt;
  }
  return std::string(cleaned);
}

}  // namespace tl::config
