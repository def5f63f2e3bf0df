// `tl access-request` as a user or the desktop application runs it.
#include <atomic>

#include <gtest/gtest.h>

#include "support/http_server.h"
#include "support/run_process.h"
#include "support/scratch_dir.h"

namespace tl {
namespace {

using testing::ProcessResult;
using testing::runProcess;
using testing::ScratchDir;
using testing::TestHttpServer;
using testing::tlBinary;

// Runs the real binary against a local server whose one route files a request with a fixed reply
// and counts the posts, so tests can tell a refusal from a filed request.
class AccessRequestCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service_.server().Post(
        "/v1/tl/access-requests", [this](const httplib::Request&, httplib::Response& res) {
          ++requests_;
          res.status = 201;
          // The 999 milliseconds are cut, not rounded, in the expected output: 1718000000999 is
          // reported as 06:13:20, not 06:13:21.
          res.set_content(R"({"request":{"id":"r-1","status":"open","created_at":1718000000999}})",
                          "application/json");
        });
    service_.start();
  }

  // The host is a parameter so that a test can aim the command at a port where nothing answers.
  ProcessResult tl(std::vector<std::string> args, const std::string& host) {
    args.insert(args.begin(), tlBinary());
    return runProcess(
        args,
        {.env = std::map<std::string, std::string>{
             {"HOME", home_.path()}, {"PATH", "/usr/bin:/bin"}, {"TL_ACCESS_CHECK_HOST", host}}});
  }

  ScratchDir home_;
  TestHttpServer service_;
  // Atomic because the handler runs on a server thread while the test reads the count.
  std::atomic<int> requests_ = 0;
};

TEST_F(AccessRequestCommandTest, AskFilesAndReportsInBothForms) {
  home_.write(".tarnline/token", "tok\n", 0600);
  ProcessResult json = tl({"access-request", "--ask", "--json"}, service_.url());
  EXPECT_EQ(json.exitCode, 0) << json.err;
  EXPECT_EQ(json.out, "{\"accessRequest\":\"open\",\"requestedAt\":\"2024-06-10T06:13:20Z\"}\n");
  ProcessResult text = tl({"access-request", "--ask"}, service_.url());
  EXPECT_EQ(text.exitCode, 0) << text.err;
  EXPECT_EQ(text.out, "access request filed 2024-06-10T06:13:20Z — waiting for an operator\n");
  // Each --ask run posts once, even though the first already got an open request.
  EXPECT_EQ(requests_, 2);
}

TEST_F(AccessRequestCommandTest, EveryStateSucceedsAndPositionalsAreRefused) {
  ProcessResult signedOut = tl({"access-request", "--json"}, service_.url());
  // No token has been written yet, which is a state to report and not a failure.
  EXPECT_EQ(signedOut.exitCode, 0);
  EXPECT_EQ(signedOut.out, "{\"accessRequest\":\"signed_out\"}\n");

  home_.write(".tarnline/token", "tok", 0600);
  const std::string closed = "http://127.0.0.1:" + std::to_string(testing::closedLoopbackPort());
  ProcessResult down = tl({"access-request"}, closed);
  EXPECT_EQ(down.exitCode, 0);
  EXPECT_EQ(down.out,
            "the service could not be reached: the access-request service did not answer, so "
            "nothing is known "
            "about any request right now\n");

  ProcessResult refused = tl({"access-request", "--ask", "now"}, service_.url());
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.err, "Error: unknown command \"now\" for \"tl access-request\"\n");
  EXPECT_EQ(refused.out, "");
  // The stray word stops the command before it posts, although a token is present by then.
  EXPECT_EQ(requests_, 0);
}

}  // namespace
}  // namespace tl
