// Which redirects a request follows: its own origin always, another https
// origin only for a download that asks for it, plain http never from https;
// and a redirected POST goes on with its body.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/http.h"
#include "support/fake_service.h"
#include "support/test_certificates.h"

namespace tl {
namespace {

using namespace std::chrono_literals;
using testing::FakeService;
using testing::ServiceAnswer;
using testing::Transport;

// The location goes into the header verbatim, so a caller can pass a relative path such as
// "/landing" or a full URL. The body stays empty; a test that sees "landed" has therefore read the
// target's answer and not the redirect's.
ServiceAnswer redirectTo(const std::string& location, int status = 302) {
  return {.status = status, .body = "", .contentType = "", .headers = {{"Location", location}}};
}

// Four local services stand for four origins: two plain and two https, each pair differing in its
// port. The tests send to plain_ or tls_ and then read the services' request logs to see where the
// request really went.
class HttpRedirectTest : public ::testing::Test {
 protected:
  // All four services answer /landing, so a redirect that is wrongly followed succeeds and is
  // counted instead of ending in an unrelated error.
  void SetUp() override {
    for (FakeService* s : {&plain_, &otherPlain_, &tls_, &otherTls_}) {
      s->answer("/landing", {.body = "landed", .contentType = "text/plain"});
    }
    plain_.answer("/to-self", redirectTo("/landing"));
    plain_.answer("/to-self-absolute", redirectTo(plain_.url("/landing"), 301));
    plain_.answer("/to-other-port", redirectTo(otherPlain_.url("/landing"), 307));
    // Its own origin first, then elsewhere: the second hop is refused too.
    plain_.answer("/chain", redirectTo("/to-other-port"));
    tls_.answer("/to-self", redirectTo("/landing", 308));
    tls_.answer("/to-plain", redirectTo(plain_.url("/landing")));
    // The same host and port, only the scheme dropped to plain http.
    tls_.answer("/to-plain-same-port",
                redirectTo("http://127.0.0.1:" + tlsPort() + "/landing", 301));
    tls_.answer("/to-other-tls", redirectTo(otherTls_.url("/landing")));
    // Two hops: the first is allowed only when another https origin is, the second drops to plain
    // http. It shows that the policy is applied again at each hop.
    tls_.answer("/to-other-tls-then-plain", redirectTo(otherTls_.url("/to-plain")));
    otherTls_.answer("/to-plain", redirectTo(plain_.url("/landing")));
  }

  std::string tlsPort() const {
    const std::string url = tls_.url();
    return url.substr(url.rfind(':') + 1);
  }
  // Sums over all the services, so a request that lands anywhere changes the count, whichever
  // origin it reached.
  size_t landings() const {
    size_t n = 0;
    for (const FakeService* s : {&plain_, &otherPlain_, &tls_, &otherTls_}) {
      n += s->requests("/landing").size();
    }
    return n;
  }

  FakeService plain_;
  FakeService otherPlain_;
  FakeService tls_{Transport::Tls};
  FakeService otherTls_{Transport::Tls};
  // The https cases have to get through the TLS handshake with tls_ and otherTls_, so the client
  // is given the CA file of the test certificates.
  HttpClient client_{{.certFile = testing::testCertificates().caFile}, 5000ms};
};

// Each row sends one request and checks one of two outcomes: it lands on the named service, or it
// is refused and lands nowhere. Rows with the same URL under both policies, such as /to-other-tls,
// show what the download policy adds.
TEST_F(HttpRedirectTest, RedirectsAreFollowedOnlyWhereThePolicyAllows) {
  struct Case {
    const char* name;
    RedirectPolicy policy;
    std::string url;
    // Where the request may land; empty: refused, naming `pointedAt`.
    const FakeService* landsOn;
    // The refused target as a full URL. For a chain it is the hop that was refused: /chain leads
    // to /to-other-port on the same origin, and the error names otherPlain_'s /landing.
    std::string pointedAt;
  };
  const Case cases[] = {
      {"own origin, relative", RedirectPolicy::SameOrigin, plain_.url("/to-self"), &plain_, ""},
      {"own origin, absolute", RedirectPolicy::SameOrigin, plain_.url("/to-self-absolute"), &plain_,
       ""},
      {"own origin over https", RedirectPolicy::SameOrigin, tls_.url("/to-self"), &tls_, ""},
      {"another port", RedirectPolicy::SameOrigin, plain_.url("/to-other-port"), nullptr,
       otherPlain_.url("/landing")},
      {"another port after its own", RedirectPolicy::SameOrigin, plain_.url("/chain"), nullptr,
       otherPlain_.url("/landing")},
      {"https to http", RedirectPolicy::SameOrigin, tls_.url("/to-plain"), nullptr,
       plain_.url("/landing")},
      {"https to http on the same port", RedirectPolicy::SameOrigin,
       tls_.url("/to-plain-same-port"), nullptr, "http://127.0.0.1:" + tlsPort() + "/landing"},
      {"another https origin", RedirectPolicy::SameOrigin, tls_.url("/to-other-tls"), nullptr,
       otherTls_.url("/landing")},
      {"download: another https origin", RedirectPolicy::HttpsAnywhere, tls_.url("/to-other-tls"),
       &otherTls_, ""},
      {"download: https to http", RedirectPolicy::HttpsAnywhere, tls_.url("/to-plain"), nullptr,
       plain_.url("/landing")},
      {"download: https elsewhere, then http", RedirectPolicy::HttpsAnywhere,
       tls_.url("/to-other-tls-then-plain"), nullptr, plain_.url("/landing")},
      {"download: plain http to its own origin", RedirectPolicy::HttpsAnywhere,
       plain_.url("/to-self"), &plain_, ""},
      {"download: plain http to another port", RedirectPolicy::HttpsAnywhere,
       plain_.url("/to-other-port"), nullptr, otherPlain_.url("/landing")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The logs carry over from row to row within this test, so the checks compare counts before
    // and after. plain_ already has one landing when the second row starts.
    const size_t before = landings();
    const size_t landedBefore = c.landsOn ? c.landsOn->requests("/landing").size() : 0;
    auto r = client_.send({.url = c.url, .redirects = c.policy}, 100);
    if (c.landsOn != nullptr) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->status, 200);
      EXPECT_EQ(r->body, "landed");
      EXPECT_EQ(c.landsOn->requests("/landing").size(), landedBefore + 1);
      continue;
    }
    ASSERT_FALSE(r) << "status " << r->status;
    // A refusal is an error kind of its own: it must not also pass for a transport failure, since
    // the service was reached and did answer.
    EXPECT_TRUE(isRedirectRefused(r.error())) << r.error().message();
    EXPECT_FALSE(isTransportFailure(r.error())) << r.error().message();
    // The quotes are part of the search, so the whole URL has to match and not just a longer URL's
    // beginning.
    EXPECT_NE(r.error().message().find("\"" + c.pointedAt + "\""), std::string::npos)
        << r.error().message();
    EXPECT_EQ(landings(), before) << "the request went where it was refused";
  }
}

// Spellings of a Location that read one way and may go another: whatever
// libcurl makes of each, the request lands on its own origin or nowhere.
TEST_F(HttpRedirectTest, TrickyLocationsNeverReachAnotherOrigin) {
  const std::string own = plain_.url().substr(std::string("http://").size());
  const std::string other = otherPlain_.url().substr(std::string("http://").size());
  // With own on port 5001 and other on 5002, the first spelling has 5002 in the user info and 5001
  // as the host; the second swaps them. The last three write the loopback address in other ways,
  // with the other service's port.
  const std::string locations[] = {
      "http://" + other + "@" + own + "/landing",
      "http://" + own + "@" + other + "/landing",
      "HTTP://" + other + "/landing",
      "//" + other + "/landing",
      "http:/" + other + "/landing",
      "http:\\\\" + other + "/landing",
      "/\\" + other + "/landing",
      "  http://" + other + "/landing  ",
      "http://" + other + "%2F@" + own + "/landing",
      "http://localhost:" + other.substr(other.rfind(':') + 1) + "/landing",
      "http://[::ffff:127.0.0.1]:" + other.substr(other.rfind(':') + 1) + "/landing",
      "http://0x7f000001:" + other.substr(other.rfind(':') + 1) + "/landing",
  };
  for (const std::string& location : locations) {
    SCOPED_TRACE(location);
    plain_.answer("/tricky", redirectTo(location));
    // None of the spellings names https, so the wider download policy must not let them through
    // either.
    for (const auto policy : {RedirectPolicy::SameOrigin, RedirectPolicy::HttpsAnywhere}) {
      auto r = client_.send({.url = plain_.url("/tricky"), .redirects = policy}, 100);
      // Followed within its own origin (where only /landing answers), or
      // refused before anything went out.
      if (r) {
        EXPECT_TRUE(r->status == 200 || r->status == 404) << r->status;
      } else {
        // Any other failure, such as a connection that could not be made, fails the test: it would
        // mean that the client had tried to go there.
        EXPECT_TRUE(isRedirectRefused(r.error())) << r.error().message();
      }
    }
  }
  // Counts requests for any path, not only /landing. Nothing in this test calls this service
  // directly, so a single entry means that a redirect got out.
  EXPECT_TRUE(otherPlain_.requests().empty());
}

TEST_F(HttpRedirectTest, RedirectRefusalIsHandedOnBeforeAnyAnswerHeaders) {
  // A caller that streams hears of no answer at all: the redirect was the
  // service's last word, and it is not one to act on.
  bool headersSeen = false;
  // The callback accepts whatever it is given, so the failure checked below cannot come from the
  // sink itself.
  HttpStreamSink sink{.onHeaders = [&](int, const HttpHeaders&) -> Result<void> {
                        headersSeen = true;
                        return {};
                      },
                      .onBody = {}};
  // A step from https to plain http is refused under both policies, so the result does not hang on
  // which one applies here.
  auto r = client_.stream({.url = tls_.url("/to-plain")}, sink);
  ASSERT_FALSE(r);
  EXPECT_TRUE(isRedirectRefused(r.error()));
  EXPECT_FALSE(headersSeen);
}

// Clients commonly turn a POST into a GET on 301, 302 and 303, while 307 and 308 require the
// method to be kept. All five have to behave alike here.
TEST_F(HttpRedirectTest, RedirectedPostKeepsItsMethodAndBody) {
  for (int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    const std::string from = "/post-" + std::to_string(status);
    plain_.answer(from, redirectTo("/post-landing", status));
    plain_.answer("/post-landing", {.status = 201, .body = "{}"});
    // Clears the log of the previous round, so that exactly one landing is expected for each
    // status.
    plain_.forgetRequests();
    auto r = client_.send({.method = "POST",
                           .url = plain_.url(from),
                           .headers = {{"Content-Type", "application/json"}},
                           .body = "{\"device_code\":\"d\"}"},
                          100);
    ASSERT_TRUE(r) << r.error().message();
    // 201 is none of the redirect codes, so it can only be the answer of /post-landing.
    EXPECT_EQ(r->status, 201);
    const auto landed = plain_.requests("/post-landing");
    ASSERT_EQ(landed.size(), 1u);
    EXPECT_EQ(landed[0].method, "POST");
    EXPECT_EQ(landed[0].body, "{\"device_code\":\"d\"}");
  }
}

}  // namespace
}  // namespace tl
