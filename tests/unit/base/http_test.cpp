#include "base/http.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "support/http_server.h"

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
    s.Get("/redirect", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/ok");
    });
    s.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(800ms);
      res.set_content("late", "text/plain");
    });
    s.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
      // Promises more than it sends: the connection closes mid-body.
      res.set_content_provider(1000, "text/plain", [](size_t offset, size_t, httplib::DataSink& sink) {
        if (offset > 0) return false;
        sink.write("partial", 7);
        return true;
      });
    });
    server_.start();
  }
  TestHttpServer server_;
  HttpClient client_{5000ms};
};

TEST_F(HttpClientTest, SendsHeadersAndBodyAndFollowsRedirects) {
  auto r = client_.send({.url = server_.url("/ok"), .headers = {{"Authorization", "Bearer t"}}}, 100);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "hello Bearer t");
  EXPECT_EQ(r->header("content-type"), "text/plain");

  auto posted = client_.send({.method = "POST", .url = server_.url("/echo"), .body = "{\"a\":1}"}, 100);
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
  auto refused = client_.send({.url = "http://127.0.0.1:" + std::to_string(testing::closedLoopbackPort())}, 10);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(isTransportFailure(refused.error()));

  auto timed_out = client_.withTimeout(300ms).send({.url = server_.url("/slow")}, 10);
  ASSERT_FALSE(timed_out);
  EXPECT_TRUE(isTransportFailure(timed_out.error()));

  auto cut = client_.send({.url = server_.url("/cut")}, 5000);
  ASSERT_FALSE(cut);
  EXPECT_FALSE(isTransportFailure(cut.error())) << cut.error().message();
}

}  // namespace
}  // namespace tl
