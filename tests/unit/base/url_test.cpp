#include "base/url.h"

#include <gtest/gtest.h>

namespace tl {
namespace {

// Only what names this machine by itself counts as loopback; a name that
// merely resolves there today is a host on the network. The other spellings
// of an IPv4 address are read as libcurl connects to them.
TEST(PlainHttpRemoteHostTest, NamesThePlainHttpHostsThatAreNotThisMachine) {
  struct Case {
    const char* url;
    const char* remote;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080", ""},
      {"http://127.255.3.4", ""},
      {"http://localhost:9000", ""},
      {"http://LocalHost", ""},
      {"http://[::1]:8080", ""},
      {"http://[::ffff:127.0.0.1]", ""},
      {"https://relay.example.com", ""},
      {"HTTPS://relay.example.com", ""},
      {"not a url", ""},
      {"http://relay.example.com", "relay.example.com"},
      {"HTTP://relay.example.com:8080/path", "relay.example.com:8080"},
      {"http://10.0.0.7:80", "10.0.0.7:80"},
      {"http://128.0.0.1", "128.0.0.1"},
      {"http://127.1", ""},
      {"http://2130706433", ""},
      {"http://0x7f000001", ""},
      {"http://10.1", "10.0.0.1"},
      {"http://localhost.example.com", "localhost.example.com"},
      {"http://[::2]", "[::2]"},
      {"http://[::ffff:10.0.0.1]", "[::ffff:10.0.0.1]"},
  };
  for (const auto& c : cases) EXPECT_EQ(plainHttpRemoteHost(c.url), c.remote) << c.url;
}

}  // namespace
}  // namespace tl
