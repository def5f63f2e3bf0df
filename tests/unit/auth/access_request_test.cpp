/*
 * Checks an access request on its way from the raw JSON body, through the two HTTP calls, to the
 * text line and JSON that report its state. The parser tests need no service; the fixture runs a
 * local server whose two routes return whatever a test last put into the scripted answers, and
 * logs each call's method, path and bearer. Command-level cases also store a token in a scratch
 * home, because the outcome depends first on that token and then on the answer. Failures are
 * compared as whole messages in most places, so a change of wording in the code under test has to
 * be made here too.
 */
#include "auth/access_request.h"

#include <cstdlib>
#include <mutex>

#include <gtest/gtest.h>

#include "auth/access_request_outcome.h"
#include "auth/credential_store.h"
#include "support/fake_service.h"
#include "support/http_server.h"
#include "support/scratch_dir.h"

namespace tl::auth {
namespace {

using testing::ScratchDir;
using testing::TestHttpServer;

// Read from the error itself, so the expected messages follow its wording.
const std::string kSentinel = ErrAccessRequestUnavailable().message();

// Gives the full text of a wrapped failure: "the service answered 500" becomes that text, a colon,
// a space and the sentinel's own message.
std::string unavailable(const std::string& what) {
  return what + ": " + kSentinel;
}

// Each row stops at the first check that fails: the body is an object, it has a request, the
// fields have the right types, the status is known, the identifier is not blank, the submission
// time is there.
TEST(AccessRequestEnvelopeTest, ParsesInOrderAndWrapsTheSentinel) {
  struct Case {
    std::string body;
    std::string error;  // empty: parsed
  };
  // Two JSON values in a row do not count as an object, so text after the first value is an error
  // here. A null created_at reads like a missing one, but a string, a fraction or a time past the
  // range is an unreadable request.
  const Case cases[] = {
      {"[]", unavailable("the answer was not an object")},
      {"not json", unavailable("the answer was not an object")},
      {R"({"request":null} {"request":null})", unavailable("the answer was not an object")},
      {"{}", unavailable("the answer carried no request")},
      {R"({"requests":[]})", unavailable("the answer carried no request")},
      {R"({"request":"open"})", unavailable("the request could not be read")},
      {R"({"request":{"id":7,"status":"open","created_at":1}})",
       unavailable("the request could not be read")},
      {R"({"request":{"id":"r","status":"open","created_at":"1"}})",
       unavailable("the request could not be read")},
      {R"({"request":{"id":"r","status":"open","created_at":1.5}})",
       unavailable("the request could not be read")},
      {R"({"request":{"id":"r","status":"open","created_at":1,"resolved_at":true}})",
       unavailable("the request could not be read")},
      // Past the year 9999, which no date-time can write.
      {R"({"request":{"id":"r","status":"open","created_at":253402300800000}})",
       unavailable("the request could not be read")},
      // A bad status is found before a missing identifier or time.
      {R"({"request":{"id":"","status":"pending"}})",
       unavailable("the answer named a state this client does not know")},
      {R"({"request":{"id":"  ","status":"open","created_at":1}})",
       unavailable("the request had no identifier")},
      {R"({"request":{"id":"r","status":"open"}})",
       unavailable("the request had no submission time")},
      {R"({"request":{"id":"r","status":"open","created_at":null}})",
       unavailable("the request had no submission time")},
      {R"({"request":{"id":" r1 ","subject_id":" acct ","status":" granted ","created_at":1718000000999,"resolved_at":1718003600000,"note":"x"},"extra":1})",
       ""},
  };
  for (const auto& c : cases) {
    auto parsed = parseAccessRequestEnvelope(c.body);
    if (!c.error.empty()) {
      ASSERT_FALSE(parsed) << c.body;
      EXPECT_EQ(parsed.error().message(), c.error) << c.body;
      EXPECT_TRUE(parsed.error().is(ErrAccessRequestUnavailable()));
      // The sentinel is the direct cause: the underlying decoding error is not kept.
      EXPECT_EQ(parsed.error().cause(), ErrAccessRequestUnavailable());
      // Rows with an error have no parsed value to look at, so the field checks below are for the
      // one good row.
      continue;
    }
    ASSERT_TRUE(parsed) << parsed.error().message();
    ASSERT_TRUE(parsed->has_value());
    const AccessRequest& r = **parsed;
    // The good row pads id, subject_id and status with blanks; all three come back trimmed, and
    // the unknown keys "note" and "extra" do no harm.
    EXPECT_EQ(r.id, "r1");
    EXPECT_EQ(r.subjectID, "acct");
    EXPECT_EQ(r.status, "granted");
    // 1718000000999 is in milliseconds: 1718000000 s is 06:13:20 UTC, and the remaining 999 ms are
    // dropped, not rounded up to :21. The resolution time is 3600 s after that second, hence
    // 07:13:20.
    EXPECT_EQ(formatRFC3339UTC(r.createdAt), "2024-06-10T06:13:20Z");
    ASSERT_TRUE(r.resolvedAt);
    EXPECT_EQ(formatRFC3339UTC(*r.resolvedAt), "2024-06-10T07:13:20Z");
  }
  // An explicit null means that no request was filed. It parses with success and holds no value,
  // unlike a body without the key, which is an error.
  auto none = parseAccessRequestEnvelope(R"({"request": null })");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
}

// The account service's access-request routes, answering what a test scripts.
class AccessRequestServiceTest : public ::testing::Test {
 protected:
  // Left untouched, a route answers 200 with no request filed.
  struct Answer {
    int status = 200;
    std::string body = R"({"request":null})";
  };

  void SetUp() override {
    // Runs on a thread of the server, so the log is appended under the mutex. The answer comes in
    // by reference to the fixture's member, which lets a test change it between two calls.
    auto record = [this](const httplib::Request& req, httplib::Response& res,
                         const Answer& answer) {
      std::lock_guard lock(mutex_);
      requests_.push_back(req.method + " " + req.path + " " +
                          req.get_header_value("Authorization"));
      res.status = answer.status;
      res.set_content(answer.body, "application/json");
    };
    // The handlers outlive SetUp, so they hold their own copy of the local lambda; only the
    // fixture is reached through a pointer.
    service_.server().Get("/v1/tl/access-requests/me",
                          [this, record](const httplib::Request& req, httplib::Response& res) {
                            record(req, res, get_);
                          });
    service_.server().Post("/v1/tl/access-requests",
                           [this, record](const httplib::Request& req, httplib::Response& res) {
                             record(req, res, post_);
                           });
    // The routes are in place before the server starts, and its address is read after that.
    service_.start();
    config_.accessCheckHost = service_.url();
    config_.launcher = config::resolveLauncherHome(home_.path());
  }

  // A failed assertion here returns from this helper alone: the test is marked as failed but goes
  // on.
  void storeToken(std::string_view token) { ASSERT_TRUE(saveToken(config_.launcher, token)); }

  // The extra text is pasted in right after created_at, so it has to begin with a comma. The
  // status is not escaped and must hold no quotes or backslashes.
  static std::string request(const std::string& status, const std::string& extra = "") {
    return R"({"request":{"id":"req-1","subject_id":"acct-1","status":")" + status +
           R"(","created_at":1718000000999)" + extra + "}}";
  }

  ScratchDir home_;
  TestHttpServer service_;
  config::Config config_;
  Answer get_;
  Answer post_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
  HttpClient client_{{}, kAccessRequestCommandTimeout};
};

// The first token has blanks and a line break around it, yet the log shows "Bearer tok-1" for it
// as for the others.
TEST_F(AccessRequestServiceTest, CallsSendTheTrimmedBearerToTheirRoutes) {
  get_ = {200, request("open")};
  auto fetched = FetchAccessRequest(service_.url(), "  tok-1 \n", client_);
  ASSERT_TRUE(fetched) << fetched.error().message();
  ASSERT_TRUE(fetched->has_value());
  EXPECT_EQ((*fetched)->status, "open");

  post_ = {201, request("open")};
  auto asked = AskForAccess(service_.url(), "tok-1", client_);
  ASSERT_TRUE(asked) << asked.error().message();
  EXPECT_EQ(asked->id, "req-1");
  // Filing accepts 200 as well as 201.
  post_ = {200, request("open")};
  EXPECT_TRUE(AskForAccess(service_.url(), "tok-1", client_));
  EXPECT_EQ(requests_, (std::vector<std::string>{"GET /v1/tl/access-requests/me Bearer tok-1",
                                                 "POST /v1/tl/access-requests Bearer tok-1",
                                                 "POST /v1/tl/access-requests Bearer tok-1"}));
}

// A failed call ends in one of two errors: a 401 means not logged in, and the other failures here
// wrap the sentinel with a reason.
TEST_F(AccessRequestServiceTest, FailuresOfTheCall) {
  get_ = {401, R"({"error":"unauthorized"})"};
  auto rejected = FetchAccessRequest(service_.url(), "tok", client_);
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error(), ErrNotLoggedIn());

  // 201 counts as success when filing but not when asking for the state, even with a readable
  // request in the body.
  get_ = {201, request("open")};
  EXPECT_EQ(FetchAccessRequest(service_.url(), "tok", client_).error().message(),
            unavailable("the service answered 201"));
  get_ = {500, "<html>oops</html>"};
  EXPECT_EQ(FetchAccessRequest(service_.url(), "tok", client_).error().message(),
            unavailable("the service answered 500"));

  // The same null that means "none filed" to a fetch is a failure after an ask, which has to
  // return a request.
  post_ = {200, R"({"request":null})"};
  EXPECT_EQ(AskForAccess(service_.url(), "tok", client_).error().message(),
            unavailable("the ask produced no request"));

  // Anything past a mebibyte is cut off, so the object never closes.
  get_ = {200, R"({"request":null,"pad":")" + std::string(1 << 20, 'x') + "\"}"};
  // The opening text is 23 bytes and the padding 1048576, so the cut falls inside the padding and
  // the closing quote and brace are lost.
  EXPECT_EQ(FetchAccessRequest(service_.url(), "tok", client_).error().message(),
            unavailable("the answer was not an object"));

  const std::string closed = "http://127.0.0.1:" + std::to_string(testing::closedLoopbackPort());
  auto unreachable = FetchAccessRequest(closed, "tok", client_);
  EXPECT_EQ(unreachable.error().message(), unavailable("the service could not be reached"));
  EXPECT_EQ(unreachable.error().cause(), ErrAccessRequestUnavailable());

  // The count is taken before two calls that fail while the request is being put together, and
  // compared afterwards to show that neither reached the service.
  const size_t sent = requests_.size();
  EXPECT_EQ(FetchAccessRequest(service_.url(), "tok\r\nX-Other: 1", client_).error().message(),
            unavailable("the request could not be built"));
  EXPECT_EQ(FetchAccessRequest("http://bad host", "tok", client_).error().message(),
            unavailable("the request could not be built"));
  EXPECT_EQ(requests_.size(), sent);
}

// The state of an ask comes only from the configured service: an answer
// that sends the call on to another port is not followed.
TEST_F(AccessRequestServiceTest, CallsRedirectedToAnotherOriginAreNotFollowed) {
  // The redirect target would report a granted request, so a call that followed the redirect would
  // come back as a success.
  get_ = {200, request("granted", R"(,"resolved_at":1718000001999)")};
  post_ = {201, request("granted", R"(,"resolved_at":1718000001999)")};
  testing::FakeService redirecting;
  for (const char* path : {"/v1/tl/access-requests/me", "/v1/tl/access-requests"}) {
    // 307 keeps the method, so a followed POST would arrive at the target as a POST.
    redirecting.answer(path, {.status = 307, .headers = {{"Location", service_.url(path)}}});
  }
  const std::string base = redirecting.url();
  const std::string get = FetchAccessRequest(base, "tok", client_).error().message();
  const std::string post = AskForAccess(base, "tok", client_).error().message();
  EXPECT_EQ(get, unavailable("GET \"" + base + "/v1/tl/access-requests/me\": redirected to \"" +
                             service_.url("/v1/tl/access-requests/me") +
                             "\" (another host, port or scheme); not followed"));
  EXPECT_NE(post.find("redirected to \"" + service_.url("/v1/tl/access-requests") + "\""),
            std::string::npos)
      << post;
  // This log belongs to the redirect target, not to the redirecting service; empty means that
  // neither call got there.
  EXPECT_TRUE(requests_.empty());
}

// Each row sets the stored token, the command and the answer, and expects one of the states
// signed_out, invalid_credential, not_requested, open, granted, declined or unavailable.
TEST_F(AccessRequestServiceTest, SevenStatesInTextAndJson) {
  struct Case {
    std::string name;
    std::string token;  // "-": none stored
    bool ask;
    int status;  // and body: what both routes answer
    std::string body;
    std::string text;
    std::string json;
  };
  // A blank token counts as none, even for an ask. A rejected token prints the same line as a
  // missing one, and only the JSON tells them apart. A granted request without a resolution time
  // leaves the space at the end of the line, while the JSON drops the resolvedAt key.
  const Case cases[] = {
      {"no token", "-", false, 200, R"({"request":null})", "not logged in — run: tl login\n",
       R"({"accessRequest":"signed_out"})"},
      {"blank token", " \n", true, 200, R"({"request":null})", "not logged in — run: tl login\n",
       R"({"accessRequest":"signed_out"})"},
      {"rejected", "tok", false, 401, "", "not logged in — run: tl login\n",
       R"({"accessRequest":"invalid_credential","error":"not logged in — run: tl login"})"},
      {"none filed", "tok", false, 200, R"({"request":null})",
       "no access request has been filed — run: tl access-request --ask\n",
       R"({"accessRequest":"not_requested"})"},
      {"filed", "tok", true, 201, request("open"),
       "access request filed 2024-06-10T06:13:20Z — waiting for an operator\n",
       R"({"accessRequest":"open","requestedAt":"2024-06-10T06:13:20Z"})"},
      {"granted", "tok", false, 200, request(" granted ", R"(,"resolved_at":1718003600000)"),
       "access request filed 2024-06-10T06:13:20Z was granted 2024-06-10T07:13:20Z\n",
       R"({"accessRequest":"granted","requestedAt":"2024-06-10T06:13:20Z","resolvedAt":"2024-06-10T07:13:20Z"})"},
      {"granted, no time", "tok", false, 200, request("granted"),
       "access request filed 2024-06-10T06:13:20Z was granted \n",
       R"({"accessRequest":"granted","requestedAt":"2024-06-10T06:13:20Z"})"},
      {"declined", "tok", false, 200, request("declined", R"(,"resolved_at":1718003600000)"),
       "access request filed 2024-06-10T06:13:20Z was declined 2024-06-10T07:13:20Z\n",
       R"({"accessRequest":"declined","requestedAt":"2024-06-10T06:13:20Z","resolvedAt":"2024-06-10T07:13:20Z"})"},
      {"server error", "tok", false, 500, "", unavailable("the service answered 500") + "\n",
       R"({"accessRequest":"unavailable","error":")" + unavailable("the service answered 500") +
           R"("})"},
      {"unknown state", "tok", false, 200, request("pending"),
       unavailable("the answer named a state this client does not know") + "\n",
       R"({"accessRequest":"unavailable","error":")" +
           unavailable("the answer named a state this client does not know") + R"("})"},
      {"ask gave nothing", "tok", true, 200, R"({"request":null})",
       unavailable("the ask produced no request") + "\n",
       R"({"accessRequest":"unavailable","error":")" + unavailable("the ask produced no request") +
           R"("})"},
  };
  for (const auto& c : cases) {
    // Wiping must succeed with nothing stored too, as in the first row; otherwise a token would
    // carry over from one row to the next.
    ASSERT_TRUE(wipeToken(config_.launcher));
    if (c.token != "-") storeToken(c.token);
    get_ = {c.status, c.body};
    // Both routes answer alike, so the log below is what shows which one was called.
    post_ = get_;
    requests_.clear();
    const AccessRequestOutcome outcome = resolveAccessRequest(c.ask, config_);
    EXPECT_EQ(accessRequestText(outcome), c.text) << c.name;
    EXPECT_EQ(accessRequestJSON(outcome), c.json + "\n") << c.name;
    // Being signed out is decided from the stored token without a call. Every other row makes
    // exactly one call, a POST for an ask and a GET otherwise.
    if (outcome.state == "signed_out") {
      EXPECT_TRUE(requests_.empty()) << c.name;
    } else {
      ASSERT_EQ(requests_.size(), 1u) << c.name;
      EXPECT_TRUE(requests_[0].starts_with(c.ask ? "POST " : "GET ")) << c.name;
    }
  }
}

// A reason may quote the service (where a refused redirect pointed, say):
// the terminal line shows its control characters as stand-ins, the JSON
// keeps them exactly.
TEST(AccessRequestOutcomeTest, AReasonIsShownNotExecuted) {
  const AccessRequestOutcome outcome{.state = "unavailable", .reason = "to x\x1b[2J\r\ny"};
  // Escape, carriage return and line feed each turn into one U+FFFD, and the printable "[2J"
  // stays. The line break at the end is added by the text form and is not part of the reason.
  EXPECT_EQ(accessRequestText(outcome), "to x\uFFFD[2J\uFFFD\uFFFDy\n");
  EXPECT_EQ(accessRequestJSON(outcome),
            R"({"accessRequest":"unavailable","error":"to x\u001b[2J\r\ny"})"
            "\n");
}

}  // namespace
}  // namespace tl::auth
