/*
 * Runs the text and JSON forms of the device login against a local identity service and a scratch
 * home directory. The fixture builds the real dependencies and then swaps in its own clock, sleep
 * and poll, so a ten-minute pairing passes without real waiting. A typical test scripts the
 * service's answers, runs a flow, and then checks the output, the recorded waits, the stored
 * token, the requests and the warnings. Output, waits and warnings collect in the fixture, so a
 * test that runs several flows has to clear what it compares. The test of credential replacement
 * at the end needs no service: it passes lambdas for load, save and revoke.
 */
#include "auth/device_login_flow.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include <gtest/gtest.h>

#include "auth/credential_store.h"
#include "base/files.h"
#include "support/fake_identity.h"
#include "support/scratch_dir.h"

namespace tl::auth {
namespace {

using namespace std::chrono_literals;
using testing::FakeIdentity;
using testing::ScratchDir;
using testing::ServiceAnswer;

// Tests also search error messages and events for this text to show that the token does not leak,
// so it has to be one that could not turn up there by chance.
constexpr std::string_view kToken = "tok-7f3a9c-session-secret";

// The real dependencies against the local identity service, with the clock
// and the sleep replaced: every sleep moves the clock on by its length.
class DeviceFlowTest : public ::testing::Test {
 protected:
  // Builds a new set on each call. The callbacks write into the fixture through `this`, so the set
  // must not outlive the test.
  DeviceLoginDeps deps() {
    config::Config config;
    // The added slash is deliberate: prompt() expects the address with a single slash before
    // "device", so the flow has to drop this one before it joins the path.
    config.authHost = identity_.url() + "/";
    config.launcher = launcher_;
    DeviceLoginDeps d = newDeviceLoginDeps(
        config,
        [this](std::string_view text) -> Result<void> {
          warnings_ += text;
          return {};
        },
        [this](const std::string& url) {
          opened_.push_back(url);
          // Keeps a copy of the output as it stood when the browser was opened, which is the only
          // way to check the order of the two later. It is meaningful only for flows that write to
          // out_.
          shownWhenOpened_ = out_;
        });
    const HttpClient client({}, kIdentityTimeout);
    const std::string base = identity_.url();
    d.clock = clock();
    // Records the wait and moves both clocks on without blocking. If slept_ were not raised here,
    // a flow that keeps getting "pending" would never reach its deadline.
    d.sleep = [this](std::chrono::milliseconds wait) {
      waits_.push_back(wait);
      slept_ += wait;
    };
    // The client and the address are captured by value because they are locals of deps(). Polling
    // with the fixture's clock means a token's expiry is judged by the same simulated time as the
    // waits.
    d.poll = [this, client, base](const std::string& code) {
      return devicePollAt(base, code, client, clock());
    };
    return d;
  }

  std::string storedToken() {
    auto loaded = loadToken(launcher_);
    return loaded ? *loaded : "<none>";
  }

  // The text ends without a line break because the dots follow on the same line; tests append the
  // dots and the closing line break themselves.
  std::string prompt() const {
    return "\nApprove this device in your browser:\n\n  " + identity_.url() +
           "/device\n\nDevice code: ABCD-1234\n\nWaiting for authorization";
  }

  ScratchDir home_;
  // Computed from home_, so it has to stay declared after it: members are initialised in the order
  // of their declaration.
  config::LauncherHome launcher_ = config::resolveLauncherHome(home_.path());
  FakeIdentity identity_;
  // Both clocks move on by what the flow slept, and by nothing else.
  Clock clock() {
    // The lambdas read slept_ when they are called, not when the clock is made, so a clock handed
    // out before a sleep still shows the later time.
    return Clock{.steady = [this] { return steadyStart_ + slept_; },
                 .wall = [this] { return wallStart_ + slept_; }};
  }
  const Clock::SteadyTime steadyStart_ = std::chrono::steady_clock::now();
  const TimePoint wallStart_ = currentTime();
  // No test resets this, so a second flow in the same test starts at the simulated time the first
  // one reached. The list of waits, by contrast, is cleared by hand where a test compares it
  // again.
  std::chrono::milliseconds slept_{0};
  std::vector<std::chrono::milliseconds> waits_;
  std::vector<std::string> opened_;
  std::string shownWhenOpened_;
  std::string warnings_;
  std::string out_;
};

TEST_F(DeviceFlowTest, TextFlowShowsPromptAndDotsAndStoresTheToken) {
  // Three answers make three polls, each after a wait of 5 seconds. Each poll adds a dot,
  // including the one that brings the token, hence the three dots below.
  identity_.polls({FakeIdentity::pollStatus("pending"), FakeIdentity::pollStatus("pending"),
                   FakeIdentity::token(std::string(kToken))});
  auto result = runDeviceFlow(deps(), appendingTo(out_));
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(out_, prompt() + "...\nLogged in successfully.\n");
  EXPECT_EQ(opened_, std::vector<std::string>{identity_.url() + "/device"});
  // The browser opens before the waiting line begins, so what the opener
  // writes stays off the line of dots.
  EXPECT_TRUE(shownWhenOpened_.ends_with("Device code: ABCD-1234\n")) << shownWhenOpened_;
  EXPECT_EQ(waits_, (std::vector<std::chrono::milliseconds>{5s, 5s, 5s}));
  EXPECT_EQ(storedToken(), kToken);
  // The mask drops the file type bits from the mode, leaving the permissions: read and write for
  // the owner, nothing for others.
  EXPECT_EQ(statPath(home_.file(".tarnline/token"))->st_mode & 0777, 0600u);
  // The device code travels only in poll requests.
  EXPECT_EQ(out_.find("secret-device-code"), std::string::npos);
  // The counterpart of the check above: the code must be present in the poll, or its absence from
  // the output would prove little.
  EXPECT_NE(identity_.requests(FakeIdentity::kPoll)[0].body.find("secret-device-code"),
            std::string::npos);
  EXPECT_EQ(warnings_, "");
}

TEST_F(DeviceFlowTest, SlowDownLengthensEveryLaterWait) {
  const std::vector<ServiceAnswer> answers = {
      FakeIdentity::pollStatus("slow_down"), FakeIdentity::pollStatus("slow_down"),
      FakeIdentity::pollStatus("pending"), FakeIdentity::token(std::string(kToken))};
  identity_.polls(answers);
  ASSERT_TRUE(runDeviceFlow(deps(), appendingTo(out_)));
  // A wait comes before each poll, so an answer changes the wait after it. The first wait is 5s,
  // the first slow_down makes it 10s, the second 15s, and "pending" leaves it at 15s for the poll
  // that gets the token.
  EXPECT_EQ(waits_, (std::vector<std::chrono::milliseconds>{5s, 10s, 15s, 15s}));

  // The script of answers is set anew and the recorded waits are cleared. The second login must
  // start at 5s again: the longer interval belongs to one pairing and does not carry over.
  waits_.clear();
  identity_.polls(answers);
  std::string events;
  ASSERT_TRUE(runDeviceLoginJSON(deps(), appendingTo(events)));
  EXPECT_EQ(waits_, (std::vector<std::chrono::milliseconds>{5s, 10s, 15s, 15s}));
}

TEST_F(DeviceFlowTest, TextFlowFailuresCloseTheDotsLineAndStoreNothing) {
  struct Case {
    ServiceAnswer poll;
    std::string message;
    const Error* wrapped;  // a sentinel the error must still carry, if any
  };
  // The last three cases are a token for another audience, a token whose lifetime is already over,
  // and an HTML page with status 500. They share one message, so the user learns that the answer
  // was unusable but not what was in it.
  const Case cases[] = {
      {FakeIdentity::pollStatus("expired"), "pairing code expired — run tl login again", nullptr},
      {FakeIdentity::pollStatus("denied", 403), "authorization denied", nullptr},
      {FakeIdentity::pollStatus("consumed"),
       "authorization was already consumed — run tl login again", nullptr},
      {FakeIdentity::pollStatus("invalid"), "authorization is invalid — run tl login again",
       nullptr},
      {FakeIdentity::token(std::string(kToken), "someone-else"),
       "device authorization failed: malformed identity response", &ErrDeviceMalformed()},
      {FakeIdentity::token(std::string(kToken), "tl", -1s),
       "device authorization failed: malformed identity response", &ErrDeviceMalformed()},
      {{500, "<html>upstream error</html>", "text/html"},
       "device authorization failed: malformed identity response",
       &ErrDeviceMalformed()},
  };
  for (const auto& c : cases) {
    out_.clear();
    // One "pending" comes first, so the failure arrives on the second poll, when a line of dots is
    // already open.
    identity_.polls({FakeIdentity::pollStatus("pending"), c.poll});
    auto result = runDeviceFlow(deps(), appendingTo(out_));
    ASSERT_FALSE(result) << c.message;
    EXPECT_EQ(result.error().message(), c.message);
    if (c.wrapped) {
      EXPECT_TRUE(result.error().is(*c.wrapped));
    }
    // Two polls give two dots, and the line break must follow even on failure, so that whatever is
    // printed next starts on a line of its own.
    EXPECT_EQ(out_, prompt() + "..\n") << c.message;
    EXPECT_EQ(storedToken(), "<none>");
    // Two of the cases do carry this token in an answer that is refused, so an error quoting the
    // answer would show it.
    EXPECT_EQ(result.error().message().find(kToken), std::string::npos);
  }
}

TEST_F(DeviceFlowTest, TextFlowStartFailuresAreWrapped) {
  identity_.answer(FakeIdentity::kStart, {429, ""});
  auto limited = runDeviceFlow(deps(), appendingTo(out_));
  ASSERT_FALSE(limited);
  // The flow puts its own prefix before the cause, yet the sentinel must still be found inside the
  // error, as the next check shows. Callers can therefore test for the cause without comparing
  // text.
  EXPECT_EQ(limited.error().message(),
            "starting pairing-code flow: device authorization rate limited");
  EXPECT_TRUE(limited.error().is(ErrDeviceRateLimited()));

  identity_.answer(
      FakeIdentity::kStart,
      {201,
       R"({"deviceCode":"d","userCode":"u","verificationPath":"/device/","intervalSeconds":5})"});
  // The path in this answer differs from the accepted one only by its trailing slash, and that is
  // enough to refuse it.
  auto malformed = runDeviceFlow(deps(), appendingTo(out_));
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().message(), "starting pairing-code flow: malformed identity response");

  config::Config withQuery;
  withQuery.authHost = identity_.url("/?tenant=a");
  withQuery.launcher = launcher_;
  // These dependencies keep their own sleep and clock and have no opener, so this flow has to fail
  // at the start, before it would wait or open anything.
  auto badBase = runDeviceFlow(newDeviceLoginDeps(withQuery, appendingTo(warnings_), nullptr),
                               appendingTo(out_));
  ASSERT_FALSE(badBase);
  EXPECT_EQ(badBase.error().message(), "starting pairing-code flow: invalid identity service URL");
  // The output was not cleared between the three flows, so this one check covers them all: no
  // prompt is shown for a pairing that did not start.
  EXPECT_EQ(out_, "");
  EXPECT_TRUE(opened_.empty());
}

// A service that sends its device calls on to another host, port or
// scheme is not followed: the device code goes nowhere else, no token from
// there is stored, and the error says where the call was sent.
TEST_F(DeviceFlowTest, DeviceCallsRedirectedElsewhereCarryNothingThere) {
  FakeIdentity elsewhere;
  // A valid token waits at the other service, so a client that followed the redirect would log in
  // successfully and fail the checks below.
  elsewhere.polls({FakeIdentity::token("token-from-elsewhere")});
  const auto redirect = [](const std::string& to, int status) {
    return ServiceAnswer{.status = status, .body = "", .headers = {{"Location", to}}};
  };
  struct Case {
    const char* path;
    int status;
    const char* says;
  };
  // Under HTTP, 307 and 308 ask the client to repeat the same method and body at the new address,
  // which would hand over the device code. The 302 covers the start call, before there is a code.
  const Case cases[] = {
      {FakeIdentity::kPoll, 307, "device authorization failed: POST \""},
      {FakeIdentity::kPoll, 308, "device authorization failed: POST \""},
      {FakeIdentity::kStart, 302, "starting pairing-code flow: POST \""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.status));
    // Both calls get their ordinary answers back first, and then the case replaces one of them
    // with a redirect. In the opposite order the redirect would be overwritten; without the reset
    // a case would depend on the one before it.
    identity_.answer(FakeIdentity::kStart, FakeIdentity::started());
    identity_.polls({FakeIdentity::pollStatus("pending")});
    identity_.answer(c.path, redirect(elsewhere.url(c.path), c.status));
    std::string events;
    for (const bool json : {false, true}) {
      out_.clear();
      auto result = json ? runDeviceLoginJSON(deps(), appendingTo(events))
                         : runDeviceFlow(deps(), appendingTo(out_));
      ASSERT_FALSE(result);
      const std::string& message = result.error().message();
      // The prefixes in the table are those of the text flow. The JSON flow is held to the checks
      // that follow.
      if (!json) {
        EXPECT_TRUE(message.starts_with(c.says)) << message;
        EXPECT_NE(message.find("redirected to \"" + elsewhere.url(c.path) + "\""),
                  std::string::npos)
            << message;
      }
      EXPECT_TRUE(isRedirectRefused(result.error())) << message;
      EXPECT_EQ(message.find("secret-device-code"), std::string::npos);
    }
    EXPECT_EQ(events.find("authorized"), std::string::npos) << events;
    // Not a single request may arrive, not even one without the code or the token.
    EXPECT_TRUE(elsewhere.requests().empty());
    EXPECT_EQ(storedToken(), "<none>");
  }
}

TEST_F(DeviceFlowTest, FlowsTimeOutAfterThePairingLifetime) {
  // The second argument is the interval in seconds. With a pairing of 600 seconds, 60 gives ten
  // waits, and the single "pending" answer serves every poll of both flows.
  identity_.answer(FakeIdentity::kStart, FakeIdentity::started("ABCD-1234", 60));
  identity_.polls({FakeIdentity::pollStatus("pending")});
  auto text = runDeviceFlow(deps(), appendingTo(out_));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message(), "pairing flow timed out — run tl login again");
  // The tenth wait ends exactly at the deadline, 10 x 60 = 600, and its poll is still made and
  // shown as the tenth dot. Only then does the flow time out.
  EXPECT_EQ(out_, prompt() + std::string(10, '.') + "\n");
  EXPECT_EQ(waits_.size(), 10u);

  std::string events;
  auto json = runDeviceLoginJSON(deps(), appendingTo(events));
  ASSERT_FALSE(json);
  EXPECT_EQ(json.error().message(), "pairing flow timed out");
  // The line break in front shows that the error event stands on a line of its own after the
  // prompt event, as a reader that takes one event per line needs.
  EXPECT_TRUE(events.ends_with("\n{\"event\":\"error\",\"reason\":\"timeout\"}\n")) << events;
  EXPECT_EQ(storedToken(), "<none>");
}

// An interval longer than the pairing, or so long that its milliseconds
// overflowed into no wait at all, is one poll at the pairing's end.
TEST_F(DeviceFlowTest, AnIntervalBeyondThePairingIsOnePollAtItsEnd) {
  // The first value still fits into 64 bits as milliseconds, about 1e14. The second becomes
  // 9.3e18, just above the signed limit of about 9.22e18.
  for (const int64_t interval : {int64_t{99999999999}, int64_t{9300000000000000}}) {
    SCOPED_TRACE(interval);
    waits_.clear();
    out_.clear();
    identity_.answer(FakeIdentity::kStart, FakeIdentity::started("ABCD-1234", interval));
    identity_.polls({FakeIdentity::pollStatus("pending")});
    auto text = runDeviceFlow(deps(), appendingTo(out_));
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message(), "pairing flow timed out — run tl login again");
    // The wait is cut to what is left of the pairing, 600 seconds, so there is one wait, one poll
    // and one dot.
    EXPECT_EQ(waits_, std::vector<std::chrono::milliseconds>{600s});
    EXPECT_EQ(out_, prompt() + ".\n");
  }
}

// The code is the service's text: the terminal gets a stand-in for each
// control character, the JSON flow the exact text.
TEST_F(DeviceFlowTest, AUserCodeWithEscapeSequencesIsShownNotExecuted) {
  // A raw string keeps the backslashes, so the service sends JSON escapes, and the client's parser
  // turns them into the real characters ESC, CR and LF.
  const std::string sent = R"(AB\u001b[2J\r\nCD)";  // as the answer's JSON writes it
  identity_.answer(FakeIdentity::kStart, FakeIdentity::started(sent, 1));
  identity_.polls({FakeIdentity::token(std::string(kToken))});
  ASSERT_TRUE(runDeviceFlow(deps(), appendingTo(out_)));
  // One replacement character stands for each of the three control characters. The "[2J" after the
  // first stays as visible text, since without ESC a terminal does not take it as a command.
  EXPECT_NE(out_.find("Device code: AB\uFFFD[2J\uFFFD\uFFFDCD\n"), std::string::npos) << out_;

  identity_.polls({FakeIdentity::token(std::string(kToken))});
  std::string events;
  ASSERT_TRUE(runDeviceLoginJSON(deps(), appendingTo(events)));
  EXPECT_NE(events.find(R"("userCode":"AB\u001b[2J\r\nCD")"), std::string::npos) << events;
}

TEST_F(DeviceFlowTest, JsonFlowWritesPromptAndAuthorizedEvents) {
  // Characters that a web page would read as markup are escaped.
  identity_.answer(FakeIdentity::kStart, FakeIdentity::started("AB<&>CD", 1));
  identity_.polls({FakeIdentity::pollStatus("pending"), FakeIdentity::token(std::string(kToken))});
  std::string events;
  auto result = runDeviceLoginJSON(deps(), appendingTo(events));
  ASSERT_TRUE(result) << result.error().message();
  // The text is compared as a whole, so the order of the keys and the single line break after each
  // event are part of what is checked.
  EXPECT_EQ(
      events,
      "{\"event\":\"prompt\",\"expiresInSeconds\":600,\"userCode\":\"AB\\u003c\\u0026\\u003eCD\","
      "\"verificationUrl\":\"" +
          identity_.url() + "/device\"}\n{\"event\":\"authorized\"}\n");
  EXPECT_EQ(waits_, (std::vector<std::chrono::milliseconds>{1s, 1s}));
  // The JSON flow passes the address on in the prompt event and leaves opening it to whoever reads
  // the events.
  EXPECT_TRUE(opened_.empty());
  EXPECT_EQ(storedToken(), kToken);
}

TEST_F(DeviceFlowTest, JsonFlowErrorEventsNameTheReason) {
  struct Case {
    ServiceAnswer start;
    ServiceAnswer poll;
    std::string reason;
  };
  // In the first three cases the start call fails, so the empty poll answer is not used. The
  // others start normally and fail on the first poll.
  const Case cases[] = {
      {{429, "busy"}, {}, "rate_limited"},
      {{503, "down"}, {}, "start_failed"},
      {{201, "[1]"}, {}, "start_failed"},
      {FakeIdentity::started(), FakeIdentity::pollStatus("expired"), "expired"},
      {FakeIdentity::started(), FakeIdentity::pollStatus("denied"), "denied"},
      {FakeIdentity::started(), FakeIdentity::pollStatus("consumed"), "consumed"},
      {FakeIdentity::started(), FakeIdentity::pollStatus("invalid"), "invalid"},
      {FakeIdentity::started(), {502, "<html>bad gateway</html>", "text/html"}, "failed"},
      {FakeIdentity::started(), FakeIdentity::token(std::string(kToken), "other"), "failed"},
  };
  for (const auto& c : cases) {
    identity_.answer(FakeIdentity::kStart, c.start);
    identity_.polls({c.poll});
    std::string events;
    auto result = runDeviceLoginJSON(deps(), appendingTo(events));
    ASSERT_FALSE(result) << c.reason;
    const std::string last = "{\"event\":\"error\",\"reason\":\"" + c.reason + "\"}\n";
    EXPECT_TRUE(events.ends_with(last)) << events;
    // The function sees only the error, not the step it came from, so a failed start is plain
    // "failed" here, while the flow's own event can say "start_failed".
    EXPECT_EQ(deviceLoginJSONReason(result.error()),
              c.reason == "start_failed" ? "failed" : c.reason);
    EXPECT_EQ(events.find(kToken), std::string::npos);
  }
  EXPECT_EQ(storedToken(), "<none>");
}

TEST_F(DeviceFlowTest, JsonFlowReportsInstallFailureAndAPromptThatCannotBeWritten) {
  identity_.polls({FakeIdentity::token(std::string(kToken))});
  DeviceLoginDeps d = deps();
  // Replaces only the last step: the pairing and the poll succeed, and the failure comes when the
  // token is to be stored.
  d.install = [](const std::string&) -> Result<void> {
    return fail("cannot create credential directory: denied");
  };
  std::string events;
  auto result = runDeviceLoginJSON(d, appendingTo(events));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "cannot create credential directory: denied");
  EXPECT_TRUE(events.ends_with("{\"event\":\"error\",\"reason\":\"install_failed\"}\n")) << events;

  waits_.clear();

  // This sink fails on the first write, which is the prompt. Nobody could then approve the device,
  // so the flow must return the write error at once.
  auto closed = runDeviceLoginJSON(
      deps(), [](std::string_view) -> Result<void> { return fail("write: broken pipe"); });
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message(), "write: broken pipe");
  // No wait means no poll, although the service still has a token ready that would otherwise have
  // been fetched and stored.
  EXPECT_TRUE(waits_.empty());
  EXPECT_EQ(storedToken(), "<none>");
}

// A home where no token could be kept fails before a pairing starts, in
// both forms, with the error the save would end with: a file where the
// folder belongs, a link to a folder that is not there.
TEST_F(DeviceFlowTest, AHomeWhereNoTokenCanBeKeptFailsBeforeThePairingStarts) {
  identity_.polls({FakeIdentity::token(std::string(kToken))});
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string error;
  };
  const Case cases[] = {
      {"a file", [&] { home_.write(".tarnline", "not a folder"); },
       "cannot create credential directory: "},
      {"a dangling link",
       [&] {
         // ASSERT_EQ returns from this lambda only, not from the test, so the test would go on
         // after a failed symlink, though marked as failed.
         ASSERT_EQ(::symlink(home_.file("gone").c_str(), home_.file(".tarnline").c_str()), 0);
       },
       "cannot secure credential directory: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes what the previous case left. Without this the symlink could not be created, because
    // its name would be taken by the file.
    ASSERT_TRUE(removeAll(home_.file(".tarnline")));
    c.make();
    out_.clear();
    auto text = runDeviceFlow(deps(), appendingTo(out_));
    ASSERT_FALSE(text);
    // The text flow puts "saving token: " in front of the error, and the JSON flow returns it
    // bare, so the table holds the part they share.
    EXPECT_TRUE(text.error().message().starts_with("saving token: " + c.error))
        << text.error().message();
    EXPECT_EQ(out_, "");

    std::string events;
    auto json = runDeviceLoginJSON(deps(), appendingTo(events));
    ASSERT_FALSE(json);
    EXPECT_TRUE(json.error().message().starts_with(c.error)) << json.error().message();
    // The error is the only event: no prompt came before it, which fits the check at the end that
    // the service received no request.
    EXPECT_EQ(events, "{\"event\":\"error\",\"reason\":\"install_failed\"}\n");
  }
  EXPECT_TRUE(identity_.requests().empty());
}

// A token issued and then not kept (the stored one cannot be read) is
// revoked at once: nobody holds it any more.
TEST_F(DeviceFlowTest, ANewTokenThatCannotBeSavedIsRevoked) {
  // A directory in the token file's place makes reading fail, while the folder around it is
  // usable. The flow thus gets past its early check and fails only once it has a token.
  ASSERT_TRUE(makeDirs(home_.file(".tarnline/token"), 0700));
  identity_.polls({FakeIdentity::token(std::string(kToken))});
  auto result = runDeviceFlow(deps(), appendingTo(out_));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message().starts_with("saving token: cannot read token file: "))
      << result.error().message();
  EXPECT_EQ(out_, prompt() + ".\n");
  EXPECT_EQ(identity_.revokeAuthorizations(),
            std::vector<std::string>{"Bearer " + std::string(kToken)});
  EXPECT_EQ(warnings_, "");

  // Now the revoke fails too, so a live session remains that this machine has no record of. The
  // user has to be told, since nothing else can end it.
  identity_.answer(FakeIdentity::kRevoke, {.status = 500});
  std::string events;
  ASSERT_FALSE(runDeviceLoginJSON(deps(), appendingTo(events)));
  EXPECT_EQ(warnings_,
            "Warning: the new login could not be saved, and its Tarnline session could not be "
            "revoked. Revoke the newest Tarnline entry manually in Identity Devices.\n");
}

// Credential replacement through the real store and the real revoke call.
TEST_F(DeviceFlowTest, ReplacingRevokesOnlyADifferentPreviousSession) {
  // Logs in with the given token and discards the output; the store and the warnings carry over
  // from one login to the next, which is what the test builds on.
  const auto login = [&](std::string_view token) {
    identity_.polls({FakeIdentity::token(std::string(token))});
    std::string out;
    return runDeviceFlow(deps(), appendingTo(out));
  };
  ASSERT_TRUE(login("first-token"));
  EXPECT_TRUE(identity_.revokeAuthorizations().empty());

  // The same token comes back, so the previous session is also the new one. Revoking it would end
  // the login that was just made.
  ASSERT_TRUE(login("first-token"));
  EXPECT_TRUE(identity_.revokeAuthorizations().empty());

  ASSERT_TRUE(login("second-token"));
  EXPECT_EQ(identity_.revokeAuthorizations(), std::vector<std::string>{"Bearer first-token"});
  EXPECT_EQ(storedToken(), "second-token");
  EXPECT_EQ(warnings_, "");

  identity_.answer(FakeIdentity::kRevoke, {.status = 500});
  // The new token is already stored when the revoke fails, so the login counts as a success and
  // the leftover session is reported as a warning.
  ASSERT_TRUE(login("third-token"));
  EXPECT_EQ(storedToken(), "third-token");
  EXPECT_EQ(
      warnings_,
      "Warning: the new login was saved, but the previous Tarnline session could not be revoked. "
      "Revoke the older Tarnline entry manually in Identity Devices.\n");
  EXPECT_EQ(warnings_.find("second-token"), std::string::npos);

  // A token stored with a line break (written by hand, say) is the trimmed
  // session to every reader, and that is the one revoked.
  identity_.answer(FakeIdentity::kRevoke, {.status = 204});
  // Drops the earlier revoke calls, so the lists and the count below start from nothing.
  identity_.forgetRequests();
  warnings_.clear();
  home_.write(".tarnline/token", "fourth-token\n", 0600);
  ASSERT_TRUE(login("fifth-token"));
  EXPECT_EQ(identity_.revokeAuthorizations(), std::vector<std::string>{"Bearer fourth-token"});
  EXPECT_EQ(warnings_, "");
  home_.write(".tarnline/token", " fifth-token\n", 0600);
  ASSERT_TRUE(login("fifth-token"));
  // Still the one revoke from the login before: the stored text differs from the new token only by
  // white space, so it counts as the same session.
  EXPECT_EQ(identity_.revokeAuthorizations().size(), 1u);
}

// A revoke sent on to another host reached no one who could revoke the
// session (the token is not sent there): the old session is still live,
// and the user is told so.
TEST_F(DeviceFlowTest, ARevokeRedirectedElsewhereIsNotARevoke) {
  FakeIdentity elsewhere;
  home_.write(".tarnline/token", "old-token", 0600);
  identity_.answer(
      FakeIdentity::kRevoke,
      {.status = 307, .body = "", .headers = {{"Location", elsewhere.url(FakeIdentity::kRevoke)}}});
  identity_.polls({FakeIdentity::token("new-token")});
  ASSERT_TRUE(runDeviceFlow(deps(), appendingTo(out_)));
  EXPECT_EQ(storedToken(), "new-token");
  // The first service did receive the old token; what must not happen is a second request that
  // takes it to the address in the redirect.
  EXPECT_EQ(identity_.revokeAuthorizations(), std::vector<std::string>{"Bearer old-token"});
  EXPECT_TRUE(elsewhere.requests().empty());
  EXPECT_EQ(
      warnings_,
      "Warning: the new login was saved, but the previous Tarnline session could not be revoked. "
      "Revoke the older Tarnline entry manually in Identity Devices.\n");
}

TEST(ReplaceDeviceCredentialTest, LoadAndSaveFailuresStopTheReplacement) {
  // The counters run on through the first two calls, so the later checks read as "no further save"
  // and depend on the order of the blocks.
  int saves = 0;
  int revokes = 0;
  std::string warnings;
  const TextSink warn = [&](std::string_view text) -> Result<void> {
    warnings += text;
    return {};
  };
  const SaveToken save = [&](std::string_view) -> Result<void> {
    ++saves;
    return {};
  };
  const RevokeToken revoke = [&](std::string_view) -> Result<void> {
    ++revokes;
    return {};
  };

  // No stored token: saved, nothing revoked.
  ASSERT_TRUE(replaceDeviceCredential(
      "new", warn, [] { return Result<std::string>(fail(ErrNotLoggedIn())); }, save, revoke));
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(revokes, 0);

  // An unreadable token file is not "signed out": nothing is saved.
  auto unreadable = replaceDeviceCredential(
      "new", warn,
      [] { return Result<std::string>(fail("cannot read token file: permission denied")); }, save,
      revoke);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message(), "cannot read token file: permission denied");
  // Still 1 from the first call. Saving here would overwrite a token whose session could then no
  // longer be revoked.
  EXPECT_EQ(saves, 1);

  // A failed save keeps the previous session alive; the new one, which
  // nobody holds, is revoked.
  std::vector<std::string> revoked;
  // Records which token is revoked, not just how often, because the next check has to tell the new
  // session from the old one.
  const RevokeToken recordRevoke = [&](std::string_view token) -> Result<void> {
    revoked.emplace_back(token);
    return {};
  };
  const SaveToken failingSave = [](std::string_view) -> Result<void> {
    return fail("cannot install credential replacement: EIO");
  };
  auto unsaved = replaceDeviceCredential(
      "new", warn, [] { return Result<std::string>("old"); }, failingSave, recordRevoke);
  ASSERT_FALSE(unsaved);
  EXPECT_EQ(unsaved.error().message(), "cannot install credential replacement: EIO");
  EXPECT_EQ(revoked, std::vector<std::string>{"new"});
  EXPECT_EQ(warnings, "");

  // The service handed back the stored session itself: it stays live.
  revoked.clear();
  // The loaded text has a line break and the new token has none, yet they must compare as equal.
  // Otherwise the failed save would revoke the session that is still stored and in use.
  ASSERT_FALSE(replaceDeviceCredential(
      "old", warn, [] { return Result<std::string>("old\n"); }, failingSave, recordRevoke));
  EXPECT_TRUE(revoked.empty());
}

}  // namespace
}  // namespace tl::auth
