/*
 * Resolves a Config from an in-memory map instead of the process environment and checks the fields
 * that come out. The ConfigTest cases go through resolveWith, which wraps the map in the lookup
 * callback that resolveConfig asks for each name. The callback returns plain text, so an unset
 * variable and one set to nothing look the same, and both have to lead to the default. The last
 * test calls isFalse directly and fixes the word rule that the managed switches show only in part.
 */
#include "config/config.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/defaults.h"

namespace tl::config {
namespace {

// The lookup captures the by-value parameter by reference, so it is valid only until this function
// returns.
Config resolveWith(std::map<std::string, std::string> vars) {
  return resolveConfig([&](std::string_view name) {
    // This map cannot be searched with a string_view, so a temporary string is built as the key.
    auto it = vars.find(std::string(name));
    return it == vars.end() ? std::string() : it->second;
  });
}

TEST(ConfigTest, Defaults) {
  Config c = resolveWith({});
  EXPECT_EQ(c.relayHost, config::kRelayHost);
  EXPECT_EQ(c.relayScheme, "https");
  // With no variable of its own set, the access check host is put together from the relay scheme,
  // "://" and the relay host.
  EXPECT_EQ(c.accessCheckHost, "https://" + std::string(config::kRelayHost));
  EXPECT_EQ(c.authHost, config::kIdentityBaseURL);
  EXPECT_EQ(c.lang, "en");
  EXPECT_EQ(c.caOverride, "");
}

TEST(ConfigTest, RelayHostForms) {
  struct Case {
    std::string value, host, scheme, access;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080", "127.0.0.1:8080", "http", "http://127.0.0.1:8080"},
      {"https://relay.example:8443", "relay.example:8443", "https", "https://relay.example:8443"},
      {"relay.example:443/", "relay.example:443/", "https", "https://relay.example:443/"},
      {"HTTP://Relay", "HTTP://Relay", "https", "https://HTTP://Relay"},
      {" http://x", " http://x", "https", "https:// http://x"},
  };
  for (const auto& c : cases) {
    Config got = resolveWith({{"TL_RELAY_HOST", c.value}});
    EXPECT_EQ(got.relayHost, c.host) << c.value;
    EXPECT_EQ(got.relayScheme, c.scheme) << c.value;
    EXPECT_EQ(got.accessCheckHost, c.access) << c.value;
  }
}

TEST(ConfigTest, AccessCheckHostOnlyWhenUsable) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://127.0.0.1:9000/", "http://127.0.0.1:9000"},
      {"  https://acct.example:9000//  ", "https://acct.example:9000"},
      {"http://127.0.0.1:9000/api", "http://relay:1"},
      {"acct.example", "http://relay:1"},
      {"http://", "http://relay:1"},
      {"http://h?x=1", "http://relay:1"},
      {"http://h#frag", "http://relay:1"},
      {"/", "http://relay:1"},
  };
  for (const auto& [value, want] : cases) {
    // The relay is set to a host that appears in no row's value, so a fallback cannot be mistaken
    // for an accepted value.
    Config got =
        resolveWith({{"TL_RELAY_HOST", "http://relay:1"}, {"TL_ACCESS_CHECK_HOST", value}});
    EXPECT_EQ(got.accessCheckHost, want) << value;
  }
}

TEST(ConfigTest, LanguageAndPassThroughValues) {
  EXPECT_EQ(resolveWith({{"TL_LANG", "ru"}}).lang, "ru");
  // Only the exact text "ru" selects Russian. There is no trimming, case folding or locale
  // parsing, and other languages fall back to "en" without an error.
  for (const char* other : {"RU", " ru", "ru_RU", "de"}) {
    EXPECT_EQ(resolveWith({{"TL_LANG", other}}).lang, "en") << other;
  }
  // The slash at the end stays here, whereas the access check host loses it.
  EXPECT_EQ(resolveWith({{"TL_AUTH_HOST", "http://id.local/x/"}}).authHost, "http://id.local/x/");
  EXPECT_EQ(resolveWith({{"TL_RELAY_CA", " /ca.pem"}}).caOverride, " /ca.pem");
}

TEST(ConfigTest, SwitchesOfTheLaunch) {
  Config defaults = resolveWith({});
  EXPECT_FALSE(defaults.launchDiagnostics);
  EXPECT_TRUE(defaults.managedProvider);
  EXPECT_TRUE(defaults.compactUI);
  EXPECT_TRUE(defaults.managedWebSearch);
  EXPECT_EQ(defaults.updateCheckTTL, std::chrono::seconds(3600));

  // Diagnostics only for exactly "1".
  const std::pair<const char*, bool> diagnostics[] = {{"1", true},   {"true", false}, {" 1", false},
                                                      {"1 ", false}, {"", false},     {"0", false}};
  for (auto [value, enabled] : diagnostics) {
    EXPECT_EQ(resolveWith({{"TL_LAUNCH_DIAGNOSTICS", value}}).launchDiagnostics, enabled)
        << '"' << value << '"';
  }

  // Each managed piece follows its own switch only.
  Config off = resolveWith({{"TL_PI_MANAGED_PROVIDER", " OFF "}});
  // " OFF " is trimmed and compared without regard to case.
  EXPECT_FALSE(off.managedProvider);
  EXPECT_TRUE(off.compactUI);
  EXPECT_TRUE(off.managedWebSearch);
  EXPECT_FALSE(resolveWith({{"TL_PI_COMPACT_UI", "no"}}).compactUI);
  EXPECT_FALSE(resolveWith({{"TL_PI_MANAGED_WEB_SEARCH", " Disabled "}}).managedWebSearch);
  EXPECT_TRUE(resolveWith({{"TL_PI_MANAGED_WEB_SEARCH", "1"}}).managedWebSearch);

  // The whole text has to be a positive integer. "60s" and "1.5" fail on what follows the digits,
  // " 60" on the blank before them, and "0" and "-5" on their range; each gives the default of
  // 3600, not zero.
  const std::pair<const char*, long long> ttls[] = {{"60", 60},    {"", 3600},    {"0", 3600},
                                                    {"-5", 3600},  {"abc", 3600}, {"60s", 3600},
                                                    {"1.5", 3600}, {" 60", 3600}};
  for (auto [value, seconds] : ttls) {
    // The bare count is compared, so the field has to keep counting in seconds; a finer unit would
    // pass the duration check above and fail here.
    EXPECT_EQ(resolveWith({{"TL_UPDATE_CHECK_TTL_S", value}}).updateCheckTTL.count(), seconds)
        << value;
  }
}

TEST(ConfigTest, IdentityClientAndAudienceTrimmedOrTL) {
  Config defaults = resolveWith({});
  EXPECT_EQ(defaults.identityClientID, "tl");
  EXPECT_EQ(defaults.identityAudience, "tl");
  // A value of blanks alone is empty after trimming and so counts as unset.
  EXPECT_EQ(resolveWith({{"TL_IDENTITY_CLIENT_ID", "   "}}).identityClientID, "tl");
  EXPECT_EQ(resolveWith({{"TL_IDENTITY_CLIENT_ID", " desktop\t"}}).identityClientID, "desktop");
  EXPECT_EQ(resolveWith({{"TL_IDENTITY_AUDIENCE", " studio "}}).identityAudience, "studio");
}

TEST(ConfigTest, SystemEnvironmentIsReadWithTheSettings) {
  const SystemEnvironment unset = resolveWith({}).system;
  EXPECT_EQ(unset.home, "");
  EXPECT_EQ(unset.searchPath, "");
  EXPECT_EQ(unset.piAgentDir, "");
  EXPECT_EQ(unset.http.certFile, "");
  EXPECT_EQ(unset.http.certDir, "");
  EXPECT_TRUE(unset.http.proxySettings.empty());
  EXPECT_EQ(unset.terminal.term, "");

  const SystemEnvironment set = resolveWith({
                                                {"HOME", "/home/someone"},
                                                {"PATH", "/opt/node/bin:/usr/bin"},
                                                {"PI_CODING_AGENT_DIR", " agent/ "},
                                                {"SSL_CERT_FILE", "/etc/ca.pem"},
                                                {"SSL_CERT_DIR", "/etc/certs"},
                                                {"http_proxy", "http://u:p@proxy:3128"},
                                                {"HTTPS_PROXY", "http://v:q@proxy:3129"},
                                                {"all_proxy", ""},
                                                {"TERM", "xterm-256color"},
                                                {"COLORTERM", "truecolor"},
                                                {"NO_COLOR", "1"},
                                            })
                                    .system;
  EXPECT_EQ(set.home, "/home/someone");
  EXPECT_EQ(set.searchPath, "/opt/node/bin:/usr/bin");
  // Pi's own variable, passed on as given.
  EXPECT_EQ(set.piAgentDir, " agent/ ");
  EXPECT_EQ(set.http.certFile, "/etc/ca.pem");
  EXPECT_EQ(set.http.certDir, "/etc/certs");
  // The values are listed without their names, in both spellings of case and with user and
  // password intact. The empty all_proxy adds no entry, so the list holds two values for three
  // variables.
  EXPECT_EQ(set.http.proxySettings,
            (std::vector<std::string>{"http://u:p@proxy:3128", "http://v:q@proxy:3129"}));
  EXPECT_EQ(set.terminal.term, "xterm-256color");
  EXPECT_EQ(set.terminal.colorTerm, "truecolor");
  EXPECT_EQ(set.terminal.noColor, "1");
}

// Blanks, tabs and line ends around the word are dropped and case is ignored, but then the whole
// word must match: "of", "disable" and "nope" do not count. Empty text is not false either, which
// keeps a switch that defaults to on switched on when its variable is unset.
TEST(IsFalseTest, OnlyTheFiveWordsSwitchOff) {
  for (const char* off : {"0", "no", "off", " OFF ", "False", "disabled", "\tNo\n"}) {
    EXPECT_TRUE(isFalse(off)) << off;
  }
  for (const char* on : {"", " ", "1", "true", "yes", "of", "nope", "disable", "0 0"}) {
    EXPECT_FALSE(isFalse(on)) << on;
  }
}

}  // namespace
}  // namespace tl::config
