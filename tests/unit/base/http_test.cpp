#include "base/http.h"

#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/http_server.h"
#include "support/scoped_env.h"

namespace tl {
namespace {

using namespace std::chrono_literals;
using testing::TestHttpServer;

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = server_.server();
    s.Get("/ok", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("hello " + req.get_header_value("Authorization"), "text/plain");
    });
    s.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.status = 201;
      res.set_content(req.body, "application/json");
    });
    s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(1 << 20, 'x'), "text/plain");
    });
    s.Get("/redirect",
          [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/ok"); });
    s.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      stallEnds_.wait_for(800ms);
      res.set_content("late", "text/plain");
    });
    s.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
      // Promises more than it sends: the connection closes mid-body.
      res.set_content_provider(1000, "text/plain",
                               [](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset > 0) return false;
                                 sink.write("partial", 7);
                                 return true;
                               });
    });
    // Status and headers, then a body that never comes: the connection
    // closes at once ("closed") or stays silent past the client's time-out.
    s.Get(R"(/headers-only/(\d+)/(closed|stalled))",
          [this](const httplib::Request& req, httplib::Response& res) {
            res.status = std::stoi(req.matches[1]);
            const bool stall = req.matches[2] == "stalled";
            res.set_content_provider(100, "application/json",
                                     [this, stall](size_t, size_t, httplib::DataSink&) {
                                       if (stall) stallEnds_.wait_for(1500ms);
                                       return false;
                                     });
          });
    // Promises a long body and sends a byte now and then.
    s.Get("/trickle", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(100000000, "application/octet-stream",
                               [this](size_t, size_t, httplib::DataSink& sink) {
                                 if (stallEnds_.wait_for(20ms) == std::future_status::ready)
                                   return false;
                                 return sink.write("x", 1);
                               });
    });
    server_.start();
  }
  // A slow or stalled answer is held until the test is done with it, not for a
  // fixed time the server would then have to wait out when it stops.
  void TearDown() override { endStalls_.set_value(); }
  std::promise<void> endStalls_;
  std::shared_future<void> stallEnds_ = endStalls_.get_future().share();
  TestHttpServer server_;
  HttpClient client_{{}, 5000ms};
};

TEST_F(HttpClientTest, SendsHeadersAndBodyAndFollowsRedirects) {
  auto r =
      client_.send({.url = server_.url("/ok"), .headers = {{"Authorization", "Bearer t"}}}, 100);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "hello Bearer t");
  EXPECT_EQ(r->header("content-type"), "text/plain");

  auto posted =
      client_.send({.method = "POST", .url = server_.url("/echo"), .body = "{\"a\":1}"}, 100);
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->status, 201);
  EXPECT_EQ(posted->body, "{\"a\":1}");

  auto bodiless = client_.send({.method = "POST", .url = server_.url("/echo")}, 100);
  ASSERT_TRUE(bodiless) << bodiless.error().message();
  EXPECT_EQ(bodiless->status, 201);

  auto redirected = client_.send({.url = server_.url("/redirect")}, 100);
  ASSERT_TRUE(redirected);
  EXPECT_EQ(redirected->status, 200);
}

TEST_F(HttpClientTest, BodyLimitKeepsOneByteMoreAndStopsReading) {
  auto r = client_.send({.url = server_.url("/big")}, 10);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body.size(), 11u);
  // "hello " is six bytes: a limit of six holds it whole, five shows one over.
  auto exact = client_.send({.url = server_.url("/ok")}, 6);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->body, "hello ");
  auto over = client_.send({.url = server_.url("/ok")}, 5);
  ASSERT_TRUE(over);
  EXPECT_EQ(over->body.size(), 6u);
}

TEST_F(HttpClientTest, TransportFailuresAreToldApartFromBodyFailures) {
  auto refused = client_.send(
      {.url = "http://127.0.0.1:" + std::to_string(testing::closedLoopbackPort())}, 10);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(isTransportFailure(refused.error()));

  auto timedOut = client_.withTimeout(300ms).send({.url = server_.url("/slow")}, 10);
  ASSERT_FALSE(timedOut);
  EXPECT_TRUE(isTransportFailure(timedOut.error()));

  auto cut = client_.send({.url = server_.url("/cut")}, 5000);
  ASSERT_FALSE(cut);
  EXPECT_FALSE(isTransportFailure(cut.error())) << cut.error().message();
}

TEST_F(HttpClientTest, StatusIsKnownOnceTheHeadersAreInWhateverTheBodyDoes) {
  // Each stalled answer costs the client's time-out: all the requests go out
  // at once, each on a connection of its own.
  struct Outcome {
    std::string path;
    int status = 0;
    std::optional<int> seen;
    std::optional<Error> error;
  };
  std::vector<Outcome> outcomes;
  for (const char* cut : {"closed", "stalled"}) {
    for (int status : {200, 401, 503}) {
      outcomes.push_back({.path = "/headers-only/" + std::to_string(status) + "/" + cut,
                          .status = status,
                          .seen = std::nullopt,
                          .error = std::nullopt});
    }
  }
  std::vector<std::thread> requests;
  for (auto& outcome : outcomes) {
    requests.emplace_back([&] {
      HttpStreamSink sink{.onHeaders = [&](int s, const HttpHeaders&) -> Result<void> {
                            outcome.seen = s;
                            return {};
                          },
                          .onBody = {}};
      auto r = client_.withTimeout(700ms).stream({.url = server_.url(outcome.path)}, sink);
      if (!r) outcome.error = r.error();
    });
  }
  for (auto& request : requests) request.join();
  for (const auto& outcome : outcomes) {
    SCOPED_TRACE(outcome.path);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.seen, outcome.status);
    // The answer arrived; only its body is missing.
    EXPECT_FALSE(isTransportFailure(*outcome.error)) << outcome.error->message();
  }
}

// A body that comes a byte at a time ends at the low-speed time, after its
// status was handed on; one that comes at once is untouched by the limit.
TEST_F(HttpClientTest, ATricklingBodyEndsAtTheLowSpeedTimeOut) {
  const HttpClient limited = client_.withLowSpeedLimit({.bytesPerSecond = 1024, .time = 300ms});
  std::optional<int> seen;
  HttpStreamSink sink{.onHeaders = [&](int s, const HttpHeaders&) -> Result<void> {
                        seen = s;
                        return {};
                      },
                      .onBody = [](std::string_view) -> Result<void> { return {}; }};
  auto r = limited.stream({.url = server_.url("/trickle")}, sink);
  ASSERT_FALSE(r);
  EXPECT_EQ(seen, 200);
  EXPECT_EQ(r.error().message(),
            "GET \"" + server_.url("/trickle") +
                "\": the download stalled: less than 1024 bytes a second for 300ms");
  EXPECT_FALSE(isTransportFailure(r.error()));

  auto whole = limited.send({.url = server_.url("/big")}, 1 << 20);
  ASSERT_TRUE(whole) << whole.error().message();
  EXPECT_EQ(whole->body.size(), size_t{1} << 20);
}

TEST_F(HttpClientTest, UnparsableUrlIsARequestThatCouldNotBeBuilt) {
  for (const char* url : {" http://127.0.0.1:9/x", "http://127.0.0.1:9/a b", "http://[::1/x"}) {
    SCOPED_TRACE(url);
    auto r = client_.send({.url = url}, 10);
    ASSERT_FALSE(r);
    EXPECT_TRUE(isRequestNotBuilt(r.error())) << r.error().message();
    EXPECT_TRUE(r.error().message().starts_with("parse \"")) << r.error().message();
  }
  auto refused = client_.send(
      {.url = "http://127.0.0.1:" + std::to_string(testing::closedLoopbackPort())}, 10);
  ASSERT_FALSE(refused);
  EXPECT_FALSE(isRequestNotBuilt(refused.error()));
}

TEST(HttpProxyTest, ProxyCredentialsNeverReachAnErrorText) {
  const std::string closed = std::to_string(testing::closedLoopbackPort());
  struct Case {
    const char* variable;
    std::string proxy;
    std::string target;
    std::vector<std::string> secrets;
  };
  const Case cases[] = {
      // A password with "@", ":" and "/" that libcurl cannot even parse.
      {"HTTPS_PROXY",
       "http://user:p@ss:w/rd%@127.0.0.1:" + closed,
       "https://127.0.0.1:9/",
       {"p@ss", "w/rd", "user:"}},
      // libcurl splits at the wrong "@" and names a piece of the password
      // as the proxy's host (a loopback address, so nothing is looked up).
      {"HTTPS_PROXY",
       "http://user:pa@127.0.0.2/x@127.0.0.1:" + closed,
       "https://127.0.0.1:9/",
       {"127.0.0.2", "user:pa"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxy);
    // libcurl connects through the variable; the client is handed its value
    // to keep out of the error text, as the command layer does.
    testing::ScopedEnv proxy(c.variable, c.proxy);
    auto r = HttpClient({.proxySettings = {c.proxy}}, 3000ms).send({.url = c.target}, 10);
    ASSERT_FALSE(r);
    for (const auto& secret : c.secrets) {
      EXPECT_EQ(r.error().message().find(secret), std::string::npos) << r.error().message();
    }
  }
}

}  // namespace
}  // namespace tl
