/*
 * Sets hosts directly on a Config and checks which destinations of the session token earn a plain
 * http warning.
 */
#include "config/plain_http.h"

#include <gtest/gtest.h>

namespace tl::config {
namespace {

using D = TokenDestination;

TEST(PlainHttpTokenWarningsTest, OneLinePerRemotePlainHttpHostOfTheAskedDestinations) {
  Config config;
  config.relayScheme = "http";
  config.relayHost = "relay.example.com:8080";
  config.accessCheckHost = "http://relay.example.com:8080";
  config.authHost = "http://id.example.com";
  const std::string relay =
      "the session token goes to relay.example.com:8080 over plain http, unencrypted";
  const std::string identity =
      "the session token goes to id.example.com over plain http, unencrypted";
  // Three destinations give two lines, because the account service and the relay share
  // relay.example.com:8080. A host is named once, where it first occurs in the asked order.
  EXPECT_EQ(plainHttpTokenWarnings(config, {D::AccountService, D::IdentityService, D::Relay}),
            (std::vector<std::string>{relay, identity}));
  EXPECT_EQ(plainHttpTokenWarnings(config, {D::IdentityService}),
            std::vector<std::string>{identity});

  config.authHost = "https://id.example.com";
  config.accessCheckHost = "http://127.0.0.1:9000";
  // The identity host now uses https and the account host is a loopback address, so neither gives
  // a warning although the latter is plain http.
  EXPECT_TRUE(plainHttpTokenWarnings(config, {D::AccountService, D::IdentityService}).empty());
  EXPECT_EQ(plainHttpTokenWarnings(config, {D::Relay}), std::vector<std::string>{relay});
}

}  // namespace
}  // namespace tl::config
