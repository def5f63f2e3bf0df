// `tl status` as a user or the desktop application runs it: a scratch home
// and the account service on 127.0.0.1.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/fake_service.h"
#include "support/http_server.h"
#include "support/run_process.h"
#include "support/scratch_dir.h"

namespace tl {
namespace {

using testing::FakeService;
using testing::ProcessResult;
using testing::runProcess;
using testing::ScratchDir;
using testing::tlBinary;

// Runs tl status as text and as JSON against a fake account service and compares what the two
// forms say about the same account. One service plays the relay, the access check and the identity
// host alike, so its record of requests covers all three. The expected exit code is 0 even for a
// missing or rejected token, so a caller has to read authState to learn whether the user is signed
// in.
constexpr std::string_view kToken = "SECRET-TOKEN-process";

class StatusCommandTest : public ::testing::Test {
 protected:
  ProcessResult tl(std::vector<std::string> args) {
    args.insert(args.begin(), tlBinary());
    const std::string host = service_.url();
    return runProcess(args, {.env = std::map<std::string, std::string>{
                                 {"HOME", home_.path()},
                                 {"PATH", "/usr/bin:/bin"},
                                 {"TERM", "dumb"},
                                 {"TZ", "UTC0"},
                                 {"TL_RELAY_HOST", host},
                                 {"TL_ACCESS_CHECK_HOST", host},
                                 {"TL_AUTH_HOST", host},
                             }});
  }
  void storeToken(std::string_view text) { home_.write(".tarnline/token", text, 0600); }

  ScratchDir home_;
  FakeService service_;
};

TEST_F(StatusCommandTest, NoTokenIsReportedAndSucceeds) {
  const std::string relay = service_.url().substr(std::string("http://").size());
  // The order matters: the first round has no token file, and the blank one written in the second
  // stays.
  for (bool blankFile : {false, true}) {
    if (blankFile) storeToken("\n");
    ProcessResult text = tl({"status"});
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_EQ(text.out, "version: v0.2.73\nrelay:   " + relay +
                            "\nruntime: Pi\nauth:    not logged in\n"
                            "Профиль: https://my.tarnline.app/profile\n");
    EXPECT_EQ(text.err, "");
    ProcessResult json = tl({"status", "--json"});
    EXPECT_EQ(json.exitCode, 0);
    EXPECT_EQ(
        json.out,
        "{\"authState\":\"signed_out\",\"profileUrl\":\"https://my.tarnline.app/profile\"}\n");
  }
  // Covers all four runs above: without a usable token, tl asks the service nothing.
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(StatusCommandTest, RejectedOrRefusedTokenStillSucceeds) {
  storeToken(kToken);
  struct Case {
    int status;
    std::string error;
    std::string state;
  };
  // A 500 shares its state with a 401, so just the error text tells them apart; 402 has a state of
  // its own.
  const Case cases[] = {
      {401, "not logged in — run: tl login", "invalid_credential"},
      {402, "access has not been granted to this account yet — an operator has to grant it",
       "access_not_granted"},
      {500, "tl/me returned status 500", "invalid_credential"},
  };
  for (const auto& c : cases) {
    // The body repeats the token, so the search below would catch output that quoted the service's
    // answer.
    service_.answer("/v1/tl/me", {.status = c.status, .body = std::string(kToken)});
    ProcessResult text = tl({"status"});
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_NE(text.out.find("auth:    token present but verification failed: " + c.error + "\n"),
              std::string::npos)
        << text.out;
    ProcessResult json = tl({"status", "--json"});
    EXPECT_EQ(json.exitCode, 0);
    EXPECT_EQ(json.out, "{\"authState\":\"" + c.state + "\",\"error\":\"" + c.error +
                            "\",\"profileUrl\":\"https://my.tarnline.app/profile\"}\n");
    for (const auto& r : {text, json}) {
      EXPECT_EQ(r.out.find(kToken), std::string::npos);
      EXPECT_EQ(r.err, "");
    }
  }
}

TEST_F(StatusCommandTest, SignedInReportsIdentityAndPlan) {
  // The newline must be trimmed: the header checked at the end carries the token without it.
  storeToken(std::string(kToken) + "\n");
  // Half past midnight on 2 January at +03:00 is 21:30 on 1 January in UTC, the child's time zone,
  // so both forms date the end to 1 January.
  service_.answer("/v1/tl/me", {.body = R"({"userId":"u-1","email":"ann@example.com",
      "wallet":{"balanceKopecks":50000,"tariff":{"tier":"t3"},"paidUntil":"2099-01-02T00:30:00+03:00"},
      "limit":{"pct":12.5}})"});
  ProcessResult text = tl({"status"});
  EXPECT_EQ(text.exitCode, 0);
  // The plan line is for reading: 50000 kopecks become 500 ₽ and 12.5 becomes 12%. The JSON keeps
  // the original numbers and repeats the plan line as walletText.
  EXPECT_NE(
      text.out.find(
          "auth:    logged in as ann@example.com\n"
          "token:   ~/.tarnline/token\n"
          "plan:    500 ₽ · T3 · до 1 янв 2099 · лимит использован на "
          "12%\n"
          "Профиль: https://my.tarnline.app/profile\n"),
      std::string::npos)
      << text.out;

  ProcessResult json = tl({"status", "--json"});
  EXPECT_EQ(json.exitCode, 0);
  // Values the answer did not carry are written as null, whereas the signed-out document leaves
  // such keys out altogether.
  EXPECT_EQ(
      json.out,
      R"({"authState":"signed_in","identity":"ann@example.com","launchNotice":null,)"
      R"("limit":{"pct":12.5,"resetAt":null},"profileUrl":"https://my.tarnline.app/profile",)"
      R"("wallet":{"balanceKopecks":50000,"paidUntil":"2099-01-01T21:30:00Z",)"
      R"("tariff":{"tier":"t3","weekPriceKopecks":null,"packPriceKopecks":null},)"
      R"("todayPaid":null,"fundedDays":null},)"
      R"("walletText":"500 ₽ · T3 · до 1 янв 2099 · лимит использован на 12%"})"
      "\n");
  for (const auto& seen : service_.requests()) {
    EXPECT_EQ(seen.path, "/v1/tl/me");
    EXPECT_EQ(seen.authorization, "Bearer " + std::string(kToken));
  }
}

TEST_F(StatusCommandTest, FarFutureAndCutOffAnswersAreReadAsSent) {
  storeToken(kToken);
  // Paid up to the last second RFC 3339 can write: paid, not "не оплачено".
  service_.answer("/v1/tl/me", {.body = R"({"userId":"u-1","wallet":{"balanceKopecks":100,
      "tariff":{"tier":"t1"},"chargeRequired":true,"paidUntil":"9999-12-31T23:59:59Z"}})"});
  ProcessResult text = tl({"status"});
  EXPECT_EQ(text.exitCode, 0);
  // 100 kopecks are 1 ₽. The paid date wins over chargeRequired, and with no limit in the answer
  // the line ends at the date.
  EXPECT_NE(text.out.find("plan:    1 ₽ · T1 · до 31 дек 9999\n"), std::string::npos)
      << text.out;
  ProcessResult json = tl({"status", "--json"});
  EXPECT_NE(json.out.find(R"("paidUntil":"9999-12-31T23:59:59Z")"), std::string::npos) << json.out;

  // A refusal whose body breaks off is still a refusal.
  service_.answer("/v1/tl/me", {.status = 401, .body = "{", .cut = true});
  ProcessResult refused = tl({"status", "--json"});
  EXPECT_EQ(refused.exitCode, 0);
  // Same state and error as for a complete 401: the status code decides, not the broken body.
  EXPECT_EQ(refused.out,
            R"({"authState":"invalid_credential","error":"not logged in — run: tl login",)"
            R"("profileUrl":"https://my.tarnline.app/profile"})"
            "\n");
}

TEST_F(StatusCommandTest, HelpShowsTheJsonFlag) {
  // Neither a token nor an answer is set up here; help must work without them.
  ProcessResult help = tl({"status", "--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("Verify the current tarnline subscription and show relay and version "
                          "status."),
            std::string::npos)
      << help.out;
  EXPECT_NE(help.out.find("--json"), std::string::npos);
}

// What the account service says is shown, never executed: the escape
// sequences of an e-mail (a window title, a cleared screen, a colour, a
// carriage return and a forged line) reach the terminal as stand-ins, while
// the JSON form keeps the exact text, escaped the way JSON escapes it.
TEST_F(StatusCommandTest, ControlCharactersFromTheServiceAreShownNotExecuted) {
  storeToken(kToken);
  const std::string email =
      "ann@example.com\x1b]0;owned\x07\x1b[2J\x1b[31m red\r\nauth:    logged in as boss";
  service_.answer("/v1/tl/me",
                  {.body = nlohmann::json{{"userId", "u-1"}, {"email", email}}.dump()});
  ProcessResult text = tl({"status"});
  EXPECT_EQ(text.exitCode, 0);
  const std::string x = "\uFFFD";
  EXPECT_NE(text.out.find("auth:    logged in as ann@example.com" + x + "]0;owned" + x + x + "[2J" +
                          x + "[31m red" + x + x + "auth:    logged in as boss\n"),
            std::string::npos)
      << text.out;
  EXPECT_EQ(text.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(text.out.find('\r'), std::string::npos);
  EXPECT_EQ(text.out.find('\x07'), std::string::npos);

  ProcessResult json = tl({"status", "--json"});
  EXPECT_EQ(json.exitCode, 0);
  EXPECT_EQ(nlohmann::json::parse(json.out).at("identity"), email) << json.out;
  EXPECT_NE(json.out.find(R"(\u001b]0;owned\u0007)"), std::string::npos) << json.out;
}

// SSL_CERT_FILE naming /dev/zero or a FIFO fails the account check at once
// with one line naming the file, where OpenSSL read /dev/zero until memory ran
// out and waited on a FIFO past every time-out.
TEST_F(StatusCommandTest, ATrustFileThatIsNoFileFailsTheCheckInOneLine) {
  storeToken(kToken);
  testing::TestHttpServer secure{testing::Transport::Tls};
  secure.server().Get("/v1/tl/me", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"userId":"u-1"})", "application/json");
  });
  secure.start();
  ASSERT_EQ(::mkfifo(home_.file("fifo").c_str(), 0600), 0);
  for (const std::string& file : {std::string("/dev/zero"), home_.file("fifo")}) {
    SCOPED_TRACE(file);
    ProcessResult r =
        runProcess({tlBinary(), "status"}, {.env = std::map<std::string, std::string>{
                                                {"HOME", home_.path()},
                                                {"PATH", "/usr/bin:/bin"},
                                                {"TERM", "dumb"},
                                                {"SSL_CERT_FILE", file},
                                                {"TL_ACCESS_CHECK_HOST", secure.url()},
                                                {"TL_AUTH_HOST", secure.url()},
                                            }});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("auth:    token present but verification failed: "), std::string::npos)
        << r.out;
    EXPECT_NE(
        r.out.find("cannot read the trusted certificates: " + file + " is not a regular file\n"),
        std::string::npos)
        << r.out;
  }
}

}  // namespace
}  // namespace tl
