/*
 * Drives authGate against a local HTTP service and checks how many attempts it makes, the time-out
 * each one gets and the error it ends with. The calls are real, but deps() supplies the clock, and
 * its fetch function moves that clock by a chosen cost after each attempt, so the ten-second bound
 * is tested without waiting. The fixture counts attempts by the length of timeouts_, so a test
 * that calls gate twice with costs has to clear that list in between.
 */
#include "launch/admission.h"

#include <gtest/gtest.h>

#include "auth/account_client.h"
#include "auth/credential_store.h"
#include "support/fake_service.h"
#include "support/http_server.h"

namespace tl::launch {
namespace {

using namespace std::chrono_literals;
using testing::FakeService;
using testing::ServiceAnswer;

// A real account call against the stand-in service, on a clock that moves
// only when told: each attempt may "take" a chosen time.
class AdmissionTest : public ::testing::Test {
 protected:
  // The callbacks hold a pointer to the fixture, so they must not be used after the test ends.
  AdmissionDeps deps() {
    return AdmissionDeps{
        .clock = {.steady = [this] { return now_; }},
        .fetchMe =
            [this](std::string_view host, std::string_view token, const HttpClient& c) {
              // The time-out is noted before the call, so an attempt that fails is counted as
              // well.
              timeouts_.push_back(c.timeout());
              auto r = auth::FetchMe(host, token, c);
              // After the push above, attempt n sees a size of n and takes cost n-1. An attempt
              // without an entry costs nothing and leaves the clock where it is.
              if (attemptCosts_.size() >= timeouts_.size())
                now_ += attemptCosts_[timeouts_.size() - 1];
              return r;
            },
    };
  }
  Result<auth::MeResult> gate(std::string_view token = "tok", std::string host = "") {
    return authGate(token, host.empty() ? service_.url() : host, client_, deps());
  }

  FakeService service_;
  HttpClient client_{{}, authProbeTimeout};
  std::chrono::steady_clock::time_point now_{};
  // Entry i is how far the clock moves once attempt i is over.
  std::vector<std::chrono::steady_clock::duration> attemptCosts_;
  std::vector<HttpClient::Duration> timeouts_;
};

TEST_F(AdmissionTest, OutcomesByAnswerSequence) {
  const std::string unavailable = "Session verification unavailable; try again: ";
  struct Case {
    std::vector<ServiceAnswer> answers;
    size_t requests;
    std::string error;  // empty: admitted
  };
  // A 502, 503 or 504 earns one more attempt, and the error names the last answer: 503 and then
  // 500 reports 500. Rows that must not retry queue a good answer behind the bad one, so an
  // unwanted second attempt would end in admission and be noticed.
  const std::vector<Case> cases = {
      {{{.body = R"({"userId":"u1"})"}}, 1, ""},
      {{{.status = 503}, {.body = R"({"userId":"u1"})"}}, 2, ""},
      {{{.status = 504}, {.body = R"({"userId":"u1"})"}}, 2, ""},
      {{{.status = 502}, {.status = 502}, {.body = R"({"userId":"u1"})"}},
       2,
       unavailable + "tl/me returned status 502"},
      {{{.status = 503}, {.status = 500}}, 2, unavailable + "tl/me returned status 500"},
      {{{.status = 500}, {.body = R"({"userId":"u1"})"}},
       1,
       unavailable + "tl/me returned status 500"},
      {{{.status = 401}, {.body = R"({"userId":"u1"})"}},
       1,
       "Session token rejected by auth server (likely expired or revoked).\nRun `tl login` to "
       "re-authenticate."},
      {{{.status = 402}, {.body = R"({"userId":"u1"})"}},
       1,
       "access has not been granted to this account yet — an operator has to grant it"},
      {{{.body = "<html>"}, {.body = R"({"userId":"u1"})"}},
       1,
       unavailable + "decoding tl/me response: "},
      {{{.body = R"({"userId":"u","email":"x"}})", .cut = true}, {.body = R"({"userId":"u1"})"}},
       1,
       unavailable + "decoding tl/me response: "},
  };
  for (const auto& c : cases) {
    FakeService service;
    for (const auto& a : c.answers) service.queue("/v1/tl/me", a);
    // A client of its own, gone before its service: no connection outlives
    // the case.
    const HttpClient client({}, authProbeTimeout);
    // No costs are set in this test, so the clock stands still and the time bound never decides a
    // case.
    auto r = authGate("tok", service.url(), client, deps());
    SCOPED_TRACE(c.answers.front().status);
    EXPECT_EQ(service.requests().size(), c.requests);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->userID, "u1");
    } else {
      ASSERT_FALSE(r);
      // Only the start is compared, because the decoder's own wording follows in the rows with a
      // broken body.
      EXPECT_TRUE(r.error().message().starts_with(c.error)) << r.error().message();
    }
  }
}

TEST_F(AdmissionTest, RefusalsKeepTheirIdentity) {
  auto empty = gate("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), errNoSavedToken());
  // A missing token and a rejected one are told apart: only the rejected one below also counts as
  // ErrNotLoggedIn.
  EXPECT_FALSE(empty.error().is(auth::ErrNotLoggedIn()));
  EXPECT_EQ(empty.error().message(),
            "Not logged in. Run `tl login` to authenticate (email, pairing code, or --code "
            "<ACCESS-CODE>).");
  // An empty token is refused before any fetch, so neither the service nor the list of attempts
  // sees anything.
  EXPECT_TRUE(service_.requests().empty());
  EXPECT_TRUE(timeouts_.empty());

  service_.answer("/v1/tl/me", {.status = 401});
  auto rejected = gate();
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error(), errTokenRejected());
  EXPECT_TRUE(rejected.error().is(auth::ErrNotLoggedIn()));

  service_.answer("/v1/tl/me", {.status = 402});
  auto denied = gate();
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error(), auth::ErrAccessNotGranted());

  // A 503 is retried, so the service has to give it twice for the final error to carry this code.
  service_.answer("/v1/tl/me", {.status = 503});
  auto unavailable = gate();
  ASSERT_FALSE(unavailable);
  ASSERT_NE(unavailable.error().find<auth::StatusError>(), nullptr);
  EXPECT_EQ(unavailable.error().find<auth::StatusError>()->code, 503);
}

TEST_F(AdmissionTest, RefusedConnectionIsRetriedAtOnceWithinTheBound) {
  // Nothing listens on this port, so the connection fails quickly and only attemptCosts_ moves the
  // clock.
  const std::string closed = "http://127.0.0.1:" + std::to_string(testing::closedLoopbackPort());
  // Three of the ten seconds are used and seven are left, which the client's own limit cuts to
  // five.
  attemptCosts_ = {3s};
  auto r = gate("tok", closed);
  ASSERT_FALSE(r);
  EXPECT_TRUE(
      r.error().message().starts_with("Session verification unavailable; try again: GET tl/me: "))
      << r.error().message();
  // The caller's 5 s first; then what is left of the 10 s bound, capped by 5 s.
  EXPECT_EQ(timeouts_, (std::vector<HttpClient::Duration>{5000ms, 5000ms}));

  timeouts_.clear();
  // Seven seconds used leave three, which is now less than the client's limit. The clock is not
  // reset, so the bound has to count from the start of each gate call.
  attemptCosts_ = {7s};
  EXPECT_FALSE(gate("tok", closed));
  EXPECT_EQ(timeouts_, (std::vector<HttpClient::Duration>{5000ms, 3000ms}));
}

TEST_F(AdmissionTest, NoSecondAttemptOnceTheBoundIsUsedUp) {
  const std::string closed = "http://127.0.0.1:" + std::to_string(testing::closedLoopbackPort());
  // A client without a time-out gets the whole bound for its first attempt.
  client_ = HttpClient({}, HttpClient::Duration(0));
  // The first attempt uses the full ten seconds, nothing is left, and the list ends after one
  // entry.
  attemptCosts_ = {10s};
  EXPECT_FALSE(gate("tok", closed));
  EXPECT_EQ(timeouts_, (std::vector<HttpClient::Duration>{10000ms}));

  // With a moment left, the second attempt still starts, with that moment.
  timeouts_.clear();
  // The microsecond left is rounded up to 1 ms. Rounding down would give zero, which means no
  // time-out at all to the client.
  attemptCosts_ = {10s - 1us};
  EXPECT_FALSE(gate("tok", closed));
  EXPECT_EQ(timeouts_, (std::vector<HttpClient::Duration>{10000ms, 1ms}));
}

TEST(AdmissionRetryableTest, OnlyMissingAnswersAndGatewayStatuses) {
  // The payload makes this error retryable, not its text, and it has to be found through the added
  // context.
  EXPECT_TRUE(admissionRetryable(
      wrap(Error("refused", std::make_shared<TransportFailurePayload>()), "GET tl/me")));
  for (int code : {502, 503, 504}) EXPECT_TRUE(admissionRetryable(auth::statusError(code)));
  // 500, 501 and 505 are in the list so that a rule covering all 5xx codes would fail.
  for (int code : {400, 404, 429, 500, 501, 505})
    EXPECT_FALSE(admissionRetryable(auth::statusError(code)));
  EXPECT_FALSE(admissionRetryable(auth::ErrNotLoggedIn()));
  EXPECT_FALSE(admissionRetryable(auth::ErrAccessNotGranted()));
  EXPECT_FALSE(admissionRetryable(Error("decoding tl/me response: unexpected end of input")));
}

}  // namespace
}  // namespace tl::launch
