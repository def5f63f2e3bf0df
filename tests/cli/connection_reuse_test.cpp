// Launches over HTTPS through the delaying proxy, each service host on its own
// port: how many connections reach each host and which requests travel on
// them, in order. Reused and opened-ahead connections must not change what
// is asked, nor ask anything before admission has answered.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>

#include "support/delay_proxy.h"
#include "support/http_server.h"
#include "support/pty.h"
#include "support/reporting_child.h"
#include "support/run_process.h"
#include "support/scratch_dir.h"

namespace tl {
namespace {

class ConnectionReuseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::writeSignedInHomeWithReportingPi(home_);
    // No managed Node tree: Pi runs on the search path's node, new enough here.
    home_.write("node-bin/node", "#!/bin/sh\necho v22.24.0\n", 0755);
    auto& s = server_.server();
    s.Get("/v1/tl/me", [this](const httplib::Request& req, httplib::Response& res) {
      seen(req);
      res.status = meStatus_;
      if (res.status == 200) {
        res.set_content(
            R"({"userId":"u-1","email":"ann@example.com","wallet":{"balanceKopecks":100000}})",
            "application/json");
      }
    });
    s.Get("/v1/tl/providers", [this](const httplib::Request& req, httplib::Response& res) {
      seen(req);
      res.set_content(
          R"({"providers":[{"id":"p-1","type":"openai-codex-oauth","models":[{"id":"m-1","default":true}]}]})",
          "application/json");
    });
    server_.start();
    proxy_ = std::make_unique<testing::DelayProxy>(server_.port(),
                                                   std::vector<std::string>{"account", "identity"});
  }

  std::map<std::string, std::string> env() {
    return {{"HOME", home_.path()},
            {"PATH", home_.file("node-bin") + ":/usr/bin:/bin"},
            {"TERM", "xterm-256color"},
            {"TL_ACCESS_CHECK_HOST", proxy_->url("https", "account")},
            {"TL_AUTH_HOST", proxy_->url("https", "identity")},
            {"TL_PI_MANAGED_WEB_SEARCH", "0"},
            {"PI_CODING_AGENT_DIR", home_.file("agent")},
            {"SSL_CERT_FILE", testing::testCertificates().caFile},
            {"REPORT", home_.file("report")}};
  }

  void seen(const httplib::Request& req) {
    std::lock_guard lock(mutex_);
    requests_.push_back({req.remote_port, req.method + " " + req.path});
  }

  // Each request the server answered, after the host whose port it came
  // through ("account GET /v1/tl/me").
  std::vector<std::string> requestsByHost() {
    std::map<int, std::string> hostOf;
    for (const auto& c : proxy_->connections()) hostOf[c.upstreamPort] = c.host;
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [port, request] : requests_) {
      auto host = hostOf.find(port);
      out.push_back((host == hostOf.end() ? "?" : host->second) + " " + request);
    }
    return out;
  }
  int connectionsTo(const std::string& host) {
    int count = 0;
    for (const auto& c : proxy_->connections()) count += c.host == host;
    return count;
  }

  testing::ScratchDir home_;
  testing::TestHttpServer server_{testing::Transport::Tls};
  std::unique_ptr<testing::DelayProxy> proxy_;
  std::mutex mutex_;
  std::vector<std::pair<int, std::string>> requests_;
  std::atomic<int> meStatus_{200};
};

TEST_F(ConnectionReuseTest, WelcomeScreenLaunchTakesOneConnectionPerHost) {
  testing::PtyProcess tl({testing::tlBinary()}, env(), home_.file("stderr"));
  // The preflight's admission has answered: its connection is idle now.
  ASSERT_TRUE(tl.waitFor("ann@example.com")) << tl.output();
  tl.send("\r");
  ASSERT_EQ(tl.wait(), 0) << home_.read("stderr");
  EXPECT_FALSE(testing::linesWithPrefix(home_.read("report"), "arg:").empty());

  EXPECT_EQ(requestsByHost(),
            (std::vector<std::string>{"account GET /v1/tl/me", "account GET /v1/tl/me",
                                      "identity GET /v1/tl/providers"}));
  EXPECT_EQ(connectionsTo("account"), 1);
  EXPECT_EQ(connectionsTo("identity"), 1);
}

TEST_F(ConnectionReuseTest, RawLaunchAsksTheIdentityHostOnlyAfterAdmission) {
  struct Case {
    int meStatus;
    int exitCode;
    std::vector<std::string> requests;
  };
  const Case cases[] = {
      {200, 0, {"account GET /v1/tl/me", "identity GET /v1/tl/providers"}},
      // Refused: the connection opened ahead to the identity host carries nothing.
      {401, 1, {"account GET /v1/tl/me"}},
      {402, 1, {"account GET /v1/tl/me"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.meStatus);
    {
      std::lock_guard lock(mutex_);
      requests_.clear();
    }
    meStatus_ = c.meStatus;
    auto r = testing::runProcess({testing::tlBinary(), "--raw"}, {.env = env()});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(requestsByHost(), c.requests);
  }
}

}  // namespace
}  // namespace tl
