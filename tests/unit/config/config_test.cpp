#include "config/config.h"

#include <map>

#include <gtest/gtest.h>

#include "config/defaults.h"
#include "support/scoped_env.h"

namespace tl::config {
namespace {

Config resolveWith(std::map<std::string, std::string> vars) {
  return Resolve([&](std::string_view name) {
    auto it = vars.find(std::string(name));
    return it == vars.end() ? std::string() : it->second;
  });
}

TEST(ConfigTest, Defaults) {
  Config c = resolveWith({});
  EXPECT_EQ(c.relayHost, config::kRelayHost);
  EXPECT_EQ(c.relayScheme, "https");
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
    Config got =
        resolveWith({{"TL_RELAY_HOST", "http://relay:1"}, {"TL_ACCESS_CHECK_HOST", value}});
    EXPECT_EQ(got.accessCheckHost, want) << value;
  }
}

TEST(ConfigTest, LanguageAndPassThroughValues) {
  EXPECT_EQ(resolveWith({{"TL_LANG", "ru"}}).lang, "ru");
  for (const char* other : {"RU", " ru", "ru_RU", "de"}) {
    EXPECT_EQ(resolveWith({{"TL_LANG", other}}).lang, "en") << other;
  }
  EXPECT_EQ(resolveWith({{"TL_AUTH_HOST", "http://id.local/x/"}}).authHost, "http://id.local/x/");
  EXPECT_EQ(resolveWith({{"TL_RELAY_CA", " /ca.pem"}}).caOverride, " /ca.pem");
}

TEST(ConfigTest, CacheDirFollowsHome) {
  testing::ScopedEnv home("HOME", "/home/someone");
  EXPECT_EQ(*CacheDir(), "/home/someone/.tarnline");
  EXPECT_EQ(*UpdateCacheFilePath(), "/home/someone/.tarnline/last-update-check");
  home.set("HOME", "");
  EXPECT_FALSE(CacheDir());
  EXPECT_FALSE(UpdateCacheFilePath());
}

}  // namespace
}  // namespace tl::config
