/*
 * Tests the single calls beneath the login flow against a local identity service: start, poll,
 * revoke, the building of endpoint addresses and the device label. A test typically scripts one
 * answer, makes one call, and compares the value or the error, and where it matters the request
 * the service recorded. Much of this consists of tables of answers that must be refused, which fix
 * how strictly a reply is read.
 */
#include "auth/device_login.h"

#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>

#include "support/fake_identity.h"
#include "support/http_server.h"
#include "support/scoped_env.h"

namespace tl::auth {
namespace {

using namespace std::chrono_literals;
using testing::FakeIdentity;
using testing::ScopedEnv;
using testing::ServiceAnswer;

class DeviceLoginTest : public ::testing::Test {
 protected:
  FakeIdentity identity_;
  HttpClient client_{{}, kIdentityTimeout};
};

TEST_F(DeviceLoginTest, StartSendsClientAndLabelAndReadsThePairing) {
  auto started = DeviceStart(identity_.url(), "Tarnline on Linux", client_);
  ASSERT_TRUE(started) << started.error().message();
  EXPECT_EQ(started->deviceCode, "secret-device-code");
  EXPECT_EQ(started->userCode, "ABCD-1234");
  EXPECT_EQ(started->verificationPath, "/device");
  EXPECT_EQ(started->expiresIn, 600);
  EXPECT_EQ(started->interval, 5);
  ASSERT_EQ(identity_.requests(FakeIdentity::kStart).size(), 1u);
  // The body is compared as exact text, so the order of the keys and the absence of spaces are
  // fixed as well.
  EXPECT_EQ(identity_.requests(FakeIdentity::kStart)[0].body,
            R"({"client_id":"tl","device_label":"Tarnline on Linux"})");
  EXPECT_EQ(identity_.requests(FakeIdentity::kStart)[0].contentType, "application/json");
}

TEST_F(DeviceLoginTest, StartAnswersThatAreRefused) {
  // Long enough to push the end of the JSON value past the reading limit. The answer that uses it
  // is otherwise valid, so its length is the only reason to refuse it.
  const std::string padding(70000, 'x');
  struct Case {
    ServiceAnswer answer;
    std::string message;
  };
  const std::string malformed = ErrDeviceMalformed().message();
  // The status is judged before the body: a valid pairing sent with 200 is refused because a start
  // has to answer 201. After that each field must have the exact form, so an interval of 0, 5.0 or
  // "5" fails, as do an empty code, a null, and a second value after the first.
  const Case cases[] = {
      {{429, "slow down"}, ErrDeviceRateLimited().message()},
      {{500, "<html>oops</html>", "text/html"}, "device authorization start failed (status 500)"},
      {{200, FakeIdentity::started().body}, "device authorization start failed (status 200)"},
      {{201,
        R"({"deviceCode":"d","userCode":"u","verificationPath":"/device/","intervalSeconds":5})"},
       malformed},
      {{201,
        R"({"deviceCode":"d","userCode":"u","verificationPath":"/login","intervalSeconds":5})"},
       malformed},
      {{201,
        R"({"deviceCode":"d","userCode":"u","verificationPath":"/device","intervalSeconds":0})"},
       malformed},
      {{201,
        R"({"deviceCode":"d","userCode":"u","verificationPath":"/device","intervalSeconds":5.0})"},
       malformed},
      {{201,
        R"({"deviceCode":"d","userCode":"u","verificationPath":"/device","intervalSeconds":"5"})"},
       malformed},
      {{201,
        R"({"deviceCode":"","userCode":"u","verificationPath":"/device","intervalSeconds":5})"},
       malformed},
      {{201,
        R"({"deviceCode":"d","userCode":null,"verificationPath":"/device","intervalSeconds":5})"},
       malformed},
      {{201, FakeIdentity::started().body + R"({"deviceCode":"other"})"}, malformed},
      {{201, FakeIdentity::started().body + " trailing"}, malformed},
      {{201, "<html>Welcome</html>", "text/html"}, malformed},
      {{201, ""}, malformed},
      {{201, "[]"}, malformed},
      // A value that does not end within the reading limit.
      {{201, R"({"deviceCode":")" + padding +
                 R"(","userCode":"u","verificationPath":"/device","intervalSeconds":5})"},
       malformed},
  };
  for (const auto& c : cases) {
    identity_.answer(FakeIdentity::kStart, c.answer);
    auto started = DeviceStart(identity_.url(), "Tarnline on Linux", client_);
    // Shortens the body in the failure message, as one of the answers holds 70,000 characters of
    // padding.
    ASSERT_FALSE(started) << c.answer.body.substr(0, 80);
    EXPECT_EQ(started.error().message(), c.message) << c.answer.body.substr(0, 80);
  }
  // The sentinels are the values themselves, not look-alikes.
  identity_.answer(FakeIdentity::kStart, {429, ""});
  EXPECT_TRUE(DeviceStart(identity_.url(), "l", client_).error().is(ErrDeviceRateLimited()));
}

TEST_F(DeviceLoginTest, StartReadsAValueFollowedByWhiteSpaceOnly) {
  // Unknown keys are ignored; white space after the value, even past the
  // reading limit, is no second value.
  identity_.answer(
      FakeIdentity::kStart,
      {201,
       R"({"deviceCode":"d","userCode":"u","verificationPath":"/device","intervalSeconds":3,"extra":[1]})" +
           std::string(100000, ' ')});
  auto started = DeviceStart(identity_.url(), "l", client_);
  ASSERT_TRUE(started) << started.error().message();
  // Three seconds, unlike the service's usual five, shows that the value was read from this
  // answer.
  EXPECT_EQ(started->interval, 3);
}

TEST_F(DeviceLoginTest, ClientIdAndAudienceAreTheConfiguredOnes) {
  ASSERT_TRUE(DeviceStart(identity_.url(), "l", client_));
  EXPECT_EQ(identity_.requests(FakeIdentity::kStart).back().body,
            R"({"client_id":"tl","device_label":"l"})");
  // The client ID is sent in the body of both the start and the poll request. The audience is not
  // sent; it is what the token in the answer is compared with.
  const DeviceClientIdentity desktop{.clientID = "desktop", .audience = "tl"};
  ASSERT_TRUE(DeviceStart(identity_.url(), "l", client_, desktop));
  EXPECT_EQ(identity_.requests(FakeIdentity::kStart).back().body,
            R"({"client_id":"desktop","device_label":"l"})");
  identity_.polls({FakeIdentity::token("t")});
  ASSERT_TRUE(devicePollAt(identity_.url(), "code", client_, Clock{}, desktop));
  EXPECT_EQ(identity_.requests(FakeIdentity::kPoll).back().body,
            R"({"client_id":"desktop","device_code":"code"})");

  const DeviceClientIdentity studio{.clientID = "tl", .audience = "studio"};
  identity_.polls({FakeIdentity::token("t", "studio")});
  EXPECT_TRUE(devicePollAt(identity_.url(), "code", client_, Clock{}, studio));
  // The audience "tl" is accepted for the identity above but refused here, where "studio" is
  // configured. The check follows the identity passed in, not a fixed name.
  identity_.polls({FakeIdentity::token("t", "tl")});
  EXPECT_TRUE(devicePollAt(identity_.url(), "code", client_, Clock{}, studio)
                  .error()
                  .is(ErrDeviceMalformed()));
}

TEST_F(DeviceLoginTest, PollAnswersMapToTheirOutcomes) {
  struct Case {
    ServiceAnswer answer;
    const Error* expected;  // null: a token
  };
  // A status word is accepted with different error codes, but "pending" with 200 is malformed,
  // because 200 has to carry a token. The word "authorized" is no valid answer without one either.
  // For tokens, the audience must match, the text must not be empty, and the expiry must be a
  // whole number that lies ahead, with nothing after the object.
  const Case cases[] = {
      {FakeIdentity::token("session-token"), nullptr},
      {FakeIdentity::pollStatus("pending"), &ErrAuthPending()},
      {FakeIdentity::pollStatus("slow_down", 429), &ErrDeviceSlowDown()},
      {FakeIdentity::pollStatus("denied", 403), &ErrDeviceDenied()},
      {FakeIdentity::pollStatus("expired"), &ErrDeviceExpired()},
      {FakeIdentity::pollStatus("invalid"), &ErrDeviceInvalid()},
      {FakeIdentity::pollStatus("consumed"), &ErrDeviceConsumed()},
      {FakeIdentity::pollStatus("authorized"), &ErrDeviceMalformed()},
      {FakeIdentity::pollStatus("pending", 200), &ErrDeviceMalformed()},
      {{400, R"({"status":7})"}, &ErrDeviceMalformed()},
      {{500, "<html><body>Bad gateway</body></html>", "text/html"}, &ErrDeviceMalformed()},
      {FakeIdentity::token("session-token", "other-app"), &ErrDeviceMalformed()},
      {FakeIdentity::token("session-token", "tl", -1h), &ErrDeviceMalformed()},
      {FakeIdentity::token(""), &ErrDeviceMalformed()},
      {{200, R"({"token":"t","audience":"tl","expiresAt":"4102444800000"})"},
       &ErrDeviceMalformed()},
      {{200, R"({"token":"t","audience":"tl","expiresAt":4102444800000.5})"},
       &ErrDeviceMalformed()},
      {{200, R"({"token":"t","audience":"tl","expiresAt":4102444800000}{"token":"u"})"},
       &ErrDeviceMalformed()},
  };
  for (const auto& c : cases) {
    identity_.polls({c.answer});
    auto polled = devicePollAt(identity_.url(), "secret-device-code", client_, Clock{});
    if (c.expected == nullptr) {
      ASSERT_TRUE(polled) << polled.error().message();
      EXPECT_EQ(polled->token, "session-token");
      EXPECT_EQ(polled->audience, "tl");
      continue;
    }
    ASSERT_FALSE(polled) << c.answer.body;
    EXPECT_TRUE(polled.error().is(*c.expected))
        << c.answer.body << " -> " << polled.error().message();
    // The message must be exactly the sentinel's own, so nothing from the service's answer, such
    // as the HTML page, gets into the error.
    EXPECT_EQ(polled.error().message(), c.expected->message());
  }
}

TEST_F(DeviceLoginTest, ExpiryIsJudgedByTheGivenWallClock) {
  identity_.polls({{200, R"({"token":"t","audience":"tl","expiresAt":1000})"}});
  // Replaces only the wall clock, which is the one that counts for an expiry given as a point in
  // time.
  const auto at = [](int64_t ms) {
    return Clock{.wall = [ms] { return TimePoint(std::chrono::milliseconds(ms)); }};
  };
  // The token expires at 1000 ms. At 999 it is accepted, and at 1000 it is refused, so the moment
  // of expiry already counts as expired.
  EXPECT_TRUE(devicePollAt(identity_.url(), "c", client_, at(999)));
  EXPECT_TRUE(
      devicePollAt(identity_.url(), "c", client_, at(1000)).error().is(ErrDeviceMalformed()));
}

TEST_F(DeviceLoginTest, EndpointsKeepTheBasePathAndRefuseQueriesAndFragments) {
  struct Case {
    std::string base;
    std::string endpoint;  // empty: refused
  };
  // Trailing slashes are dropped, however many, while a path such as "/identity" is kept in front
  // of the endpoint. A query or fragment is refused because a path appended after it would become
  // part of it and not of the address. A scheme and a host are both required.
  const Case cases[] = {
      {"https://id.example", "https://id.example/v1/public/device/start"},
      {"https://id.example///", "https://id.example/v1/public/device/start"},
      {"http://127.0.0.1:8080/identity/", "http://127.0.0.1:8080/identity/v1/public/device/start"},
      {"https://id.example?tenant=a", ""},
      {"https://id.example/?tenant=a", ""},
      {"https://id.example#top", ""},
      {"id.example", ""},
      {"127.0.0.1:8080", ""},
      {"", ""},
      {"https://", ""},
  };
  for (const auto& c : cases) {
    auto endpoint = deviceEndpoint(c.base, "start");
    if (c.endpoint.empty()) {
      // When the address is unexpectedly accepted, the message shows what was built from it.
      ASSERT_FALSE(endpoint) << c.base << " gave " << *endpoint;
      EXPECT_EQ(endpoint.error().message(), "invalid identity service URL");
    } else {
      ASSERT_TRUE(endpoint) << c.base;
      EXPECT_EQ(*endpoint, c.endpoint);
    }
  }
  auto started = DeviceStart(identity_.url("?a=1"), "l", client_);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(), "invalid identity service URL");
  // The address is checked before anything is sent, so the service has seen no start request.
  EXPECT_TRUE(identity_.requests(FakeIdentity::kStart).empty());
}

TEST_F(DeviceLoginTest, AnUnreachableServiceIsUnavailable) {
  // Nothing listens on this port, so connecting fails before there is any HTTP answer.
  const std::string closed = "http://127.0.0.1:" + std::to_string(testing::closedLoopbackPort());
  auto started = DeviceStart(closed, "l", client_);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(), "identity service is unavailable");
  auto polled = devicePollAt(closed, "secret-device-code", client_, Clock{});
  ASSERT_FALSE(polled);
  // The three calls give the same plain text. Comparing it in full also shows that the device code
  // and the old token are not repeated in the error.
  EXPECT_EQ(polled.error().message(), "identity service is unavailable");
  auto revoked = RevokeSession(closed, "old-token", client_);
  ASSERT_FALSE(revoked);
  EXPECT_EQ(revoked.error().message(), "identity service is unavailable");
}

TEST_F(DeviceLoginTest, RevokeSendsTheBearerAndWantsNoContent) {
  // The slash at the end of the address must not end up doubled in the request path, or the
  // service would not see a revoke call.
  ASSERT_TRUE(RevokeSession(identity_.url() + "/", "old-token", client_));
  ASSERT_EQ(identity_.revokeAuthorizations().size(), 1u);
  EXPECT_EQ(identity_.revokeAuthorizations()[0], "Bearer old-token");
  EXPECT_EQ(identity_.requests(FakeIdentity::kRevoke)[0].contentType, "");

  // Even 200 is a failure here: the session counts as revoked only when the service answers with
  // "no content". Otherwise a page from some other server could pass for a successful revoke.
  for (int status : {200, 401, 500}) {
    identity_.answer(FakeIdentity::kRevoke, {.status = status});
    auto revoked = RevokeSession(identity_.url(), "old-token", client_);
    ASSERT_FALSE(revoked);
    EXPECT_EQ(revoked.error().message(),
              "session cleanup failed (status " + std::to_string(status) + ")");
  }
  EXPECT_EQ(RevokeSession(identity_.url("#x"), "old-token", client_).error().message(),
            "invalid identity service URL");
  // A token that would smuggle a header is not sent at all.
  const size_t sent = identity_.revokeAuthorizations().size();
  // The line break inside the token would end the Authorization header and start another one, so
  // building the request has to fail.
  EXPECT_EQ(RevokeSession(identity_.url(), "old\r\nX-Injected: 1", client_).error().message(),
            "cannot build session cleanup request");
  // Compares the count from before the call with the count after it, as the earlier calls in this
  // test have already left entries.
  EXPECT_EQ(identity_.revokeAuthorizations().size(), sent);
}

TEST(DeviceLabelTest, NamesTheOperatingSystem) {
  EXPECT_EQ(deviceLabelFor("darwin"), "Tarnline on macOS");
  EXPECT_EQ(deviceLabelFor("windows"), "Tarnline on Windows");
  EXPECT_EQ(deviceLabelFor("linux"), "Tarnline on Linux");
  EXPECT_EQ(deviceLabelFor("plan9"), "Tarnline on this platform");
  // Takes the system from the machine it runs on, so this line holds only where the tests run on
  // Linux; the lines above pass the name in and hold anywhere.
  EXPECT_EQ(deviceLabel(), "Tarnline on Linux");
}

}  // namespace
}  // namespace tl::auth
