/*
 * Checks the status report in both its forms, text for people and JSON for programs, built from
 * the same configuration and moment. A test stores a token in the scratch home, sets the fake
 * service's answer and compares the whole output, so wording, order of fields and nulls are all
 * fixed. With no usable token the service is not asked at all. With one, its answer decides
 * between a signed-in report and a failure that is described in the output. The last test turns
 * wallet and limit records into JSON directly, without the service.
 */
#include "cli/status_report.h"

#include <gtest/gtest.h>

#include "support/fake_service.h"
#include "support/scoped_env.h"
#include "support/scratch_dir.h"

namespace tl::cli {
namespace {

using namespace std::chrono_literals;
using testing::FakeService;
using testing::ScopedEnv;
using testing::ScratchDir;

constexpr std::string_view kToken = "SECRET-TOKEN-status";
// The expected JSON strings below spell this address out again, so both have to change together.
const std::string kProfile = "https://my.tarnline.app/profile";

// A real account service, a scratch home folder and a fixed clock and zone.
class StatusReportTest : public ::testing::Test {
 protected:
  // Runs before each test. The zone is fixed because the text shows calendar dates. Pointing the
  // access check at the fake service and the launcher at the scratch home keeps the user's own
  // account and token out of the test.
  void SetUp() override {
    env_.set("TZ", "UTC0");
    cfg_.relayHost = "127.0.0.1:8080";
    cfg_.accessCheckHost = service_.url();
    cfg_.launcher = config::resolveLauncherHome(home_.path());
  }
  // Replaces any earlier token, so one test can try several in turn.
  void storeToken(std::string_view text) { home_.write(".tarnline/token", text, 0600); }
  // Each call builds the report anew, so a test that asks for both forms has the stored token
  // checked twice.
  std::string text(ColorMode color = ColorMode::Plain) { return statusText(cfg_, color, now_); }
  std::string json() { return statusJSON(cfg_, now_); }

  ScratchDir home_;
  ScopedEnv env_;
  FakeService service_;
  config::Config cfg_;
  // Times left are counted from here: a reset at 09:00 the next day is 21 hours away.
  const TimePoint now_ = *parseRFC3339("2026-03-01T12:00:00Z");
};

TEST_F(StatusReportTest, SignedOutWithoutUsableToken) {
  const std::string expectedText =
      "version: v0.2.73\n"
      "relay:   127.0.0.1:8080\n"
      "runtime: Pi\n"
      "auth:    not logged in\n"
      "Профиль: " +
      kProfile + "\n";
  const std::string expectedJSON =
      R"({"authState":"signed_out","profileUrl":"https://my.tarnline.app/profile"})"
      "\n";
  EXPECT_EQ(text(), expectedText);
  EXPECT_EQ(json(), expectedJSON);
  // A token file holding only white space counts the same as no file.
  for (const char* blank : {"", "\n", " \t\n"}) {
    storeToken(blank);
    EXPECT_EQ(text(), expectedText);
    EXPECT_EQ(json(), expectedJSON);
  }
  // Holds for every report above, the blank tokens included.
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(StatusReportTest, FailedChecksAreReportedNotRaised) {
  storeToken(std::string(kToken) + "\n");
  struct Case {
    testing::ServiceAnswer answer;
    std::string error;
    std::string state;
  };
  // Only 402 has a state of its own. A failing service and an answer that contradicts itself are
  // both given as invalid_credential, and the error text tells them apart.
  const Case cases[] = {
      {{.status = 401}, "not logged in — run: tl login", "invalid_credential"},
      {{.status = 402},
       "access has not been granted to this account yet — an operator has to grant it",
       "access_not_granted"},
      {{.status = 503}, "tl/me returned status 503", "invalid_credential"},
      {{.body = R"({"userId":"a","subject_id":"b"})"},
       R"(decoding tl/me response: conflicting identity: userId "a" != subject_id "b")",
       "invalid_credential"},
  };
  for (const auto& c : cases) {
    service_.answer("/v1/tl/me", c.answer);
    EXPECT_EQ(text(),
              "version: v0.2.73\nrelay:   127.0.0.1:8080\nruntime: Pi\n"
              "auth:    token present but verification failed: " +
                  c.error + "\nПрофиль: " + kProfile + "\n");
    // The message is dumped as JSON because the conflicting-identity text contains quotation marks
    // that must be escaped.
    EXPECT_EQ(json(), R"({"authState":")" + c.state + R"(","error":)" + Json(c.error).dump() +
                          R"(,"profileUrl":"https://my.tarnline.app/profile"})"
                          "\n");
  }
  // The token went out trimmed.
  for (const auto& seen : service_.requests()) {
    // The file ended in a line feed, which must not reach the header.
    EXPECT_EQ(seen.authorization, "Bearer " + std::string(kToken));
  }
}

TEST_F(StatusReportTest, SignedInWithWalletAndLimit) {
  storeToken(kToken);
  // paidUntil is 02:30 on the 20th at +03:00, which is 23:30 on the 19th in UTC. The text
  // therefore says the 19th, and the JSON gives the UTC time without its fraction. periodEndsAt is
  // not a time at all, and the report still succeeds.
  service_.answer("/v1/tl/me", {.body = R"({"userId":"u-1","email":"ann@example.com",
      "wallet":{"balanceKopecks":123456,"paidUntil":"2026-03-20T02:30:00.75+03:00","balanceUsd":14,
                "todayPaid":true,"fundedDays":18,"chargeRequired":false,"periodEndsAt":"x",
                "tariff":{"tier":"t2","weekPriceKopecks":70000,"dailyRateUsd":1}},
      "limit":{"pct":85,"resetAt":"2026-03-02T09:00:00Z"}})"});
  EXPECT_EQ(text(),
            "version: v0.2.73\n"
            "relay:   127.0.0.1:8080\n"
            "runtime: Pi\n"
            "auth:    logged in as ann@example.com\n"
            "token:   ~/.tarnline/token\n"
            "plan:    1 234,56 ₽ · T2 · до 19 мар · "
            "лимит использован на 85%, сброс через 21 час\n"
            "Профиль: " +
                kProfile + "\n");
  // Only chosen wallet fields are passed on: balanceUsd, chargeRequired and dailyRateUsd are
  // dropped, while packPriceKopecks, which the service did not send, appears as null.
  EXPECT_EQ(
      json(),
      R"({"authState":"signed_in","identity":"ann@example.com",)"
      R"("launchNotice":"Недельный лимит использован на 85% — перейти на тариф выше: https://my.tarnline.app/tl/pay",)"
      R"("limit":{"pct":85,"resetAt":"2026-03-02T09:00:00Z"},)"
      R"("profileUrl":"https://my.tarnline.app/profile",)"
      R"("wallet":{"balanceKopecks":123456,"paidUntil":"2026-03-19T23:30:00Z",)"
      R"("tariff":{"tier":"t2","weekPriceKopecks":70000,"packPriceKopecks":null},)"
      R"("todayPaid":true,"fundedDays":18},)"
      R"("walletText":"1 234,56 ₽ · T2 · до 19 мар · лимит использован на 85%, сброс через 21 час"})"
      "\n");
}

TEST_F(StatusReportTest, SignedInWithoutPlan) {
  storeToken(kToken);
  struct Case {
    std::string body;
    std::string who;
    std::string identity;
  };
  // The email serves as the name when there is one, otherwise the user id.
  const Case cases[] = {
      {R"({"email":"only@example.com"})", "only@example.com", "only@example.com"},
      {R"({"userId":"u-9"})", "u-9", "u-9"},
  };
  for (const auto& c : cases) {
    service_.answer("/v1/tl/me", {.body = c.body});
    EXPECT_EQ(text(),
              "version: v0.2.73\nrelay:   127.0.0.1:8080\nruntime: Pi\nauth:    logged in as " +
                  c.who + "\ntoken:   ~/.tarnline/token\nПрофиль: " + kProfile + "\n");
    // Without a plan, launchNotice and walletText stay as nulls, but the wallet and limit keys are
    // left out altogether.
    EXPECT_EQ(
        json(),
        R"({"authState":"signed_in","identity":")" + c.identity +
            R"(","launchNotice":null,"profileUrl":"https://my.tarnline.app/profile","walletText":null})"
            "\n");
  }
}

TEST_F(StatusReportTest, JsonEscapesMarkupCharacters) {
  storeToken(kToken);
  service_.answer("/v1/tl/me", {.body = R"({"email":"<a&b>@example.com"})"});
  // The raw string holds the escapes as literal characters, so this matches the output before any
  // JSON decoding.
  EXPECT_NE(json().find(R"("identity":"\u003ca\u0026b\u003e@example.com")"), std::string::npos)
      << json();
}

TEST_F(StatusReportTest, StylesOfLabelsValuesAndErrors) {
  const std::string label = "\x1b[38;2;107;114;128m";
  const std::string bold = "\x1b[1m";
  const std::string red = "\x1b[38;2;239;068;068m";
  const std::string reset = "\x1b[0m";
  const std::string out = text(ColorMode::TrueColor);
  EXPECT_TRUE(out.starts_with(label + "version:" + reset + " " + bold + "v0.2.73" + reset + "\n"))
      << out;
  // The padding that lines up the values lies inside the label's colour, and the single space
  // before the value lies outside it.
  EXPECT_NE(out.find(label + "auth:   " + reset + " " + red + "not logged in" + reset + "\n"),
            std::string::npos)
      << out;
}

TEST(StatusJsonRecordsTest, NullsForAbsentFieldsAndUtcTimes) {
  // balanceUsd is set but has no place in the record, so every field comes out null.
  EXPECT_EQ(
      dumpHtmlSafe(walletJSONFor(auth::Wallet{.balanceUsd = 2})),
      R"({"balanceKopecks":null,"paidUntil":null,"tariff":null,"todayPaid":null,"fundedDays":null})");
  EXPECT_EQ(dumpHtmlSafe(limitJSONFor(auth::Limit{.pct = 79.99})),
            R"({"pct":79.99,"resetAt":null})");
  // A negative percentage passes through unclamped. 02:00:00.9 at +03:00 becomes 23:00:00 UTC on
  // the day before, with the fraction cut off.
  EXPECT_EQ(dumpHtmlSafe(limitJSONFor(
                auth::Limit{.pct = -3, .resetAt = parseRFC3339("2026-03-02T02:00:00.9+03:00")})),
            R"({"pct":-3,"resetAt":"2026-03-01T23:00:00Z"})");
}

}  // namespace
}  // namespace tl::cli
