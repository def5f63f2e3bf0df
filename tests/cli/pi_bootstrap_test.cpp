// `tl pi-bootstrap` against an identity service on loopback, as the managed
// extension inside Pi runs it.
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "base/files.h"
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

// Answers the providers request from an HTTP server inside the test process, runs tl pi-bootstrap
// as a child and checks the one JSON line or the error it prints. A test sets status_ and body_
// before starting the child, and the handler reads them once the bearer token has matched. hold()
// and release() close and open a gate in front of the handler, which lets a test leave a request
// unanswered.
constexpr const char* kToken = "tok<&>en";

class PiBootstrapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.server().Get(
        "/v1/tl/providers", [this](const httplib::Request& req, httplib::Response& res) {
          {
            std::unique_lock lock(mutex_);
            // Returns at once while held_ is false. The lock covers this wait alone and is dropped
            // before the reply is built.
            released_.wait(lock, [this] { return !held_; });
          }
          // A wrong token gets 401 whatever status_ says, which is why the rejected-token case can
          // leave it at 200.
          if (req.get_header_value("Authorization") != std::string("Bearer ") + kToken) {
            res.status = 401;
            return;
          }
          res.status = status_;
          res.set_content(body_, "application/json");
        });
    server_.start();
  }
  // Also runs after a failed ASSERT, so a handler left waiting is let go while the members it uses
  // still exist.
  void TearDown() override { release(); }

  // Requests wait unanswered until release().
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    // The flag changed under the lock, so no wake-up can fall between a handler's check and its
    // wait.
    released_.notify_all();
  }

  ProcessResult bootstrap(std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {tlBinary(), "pi-bootstrap"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return runProcess(argv, {.env = std::map<std::string, std::string>{
                                 {"HOME", home_.path()},
                                 {"PATH", "/usr/bin:/bin"},
                                 {"TL_AUTH_HOST", server_.url()},
                                 {"TL_RELAY_HOST", "http://127.0.0.1:9/relay"},
                             }});
  }
  void storeToken(const std::string& token) { home_.write(".tarnline/token", token, 0600); }

  ScratchDir home_;
  // What the handler uses outlives the server.
  int status_ = 200;
  std::string body_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
  // Members are destroyed in reverse order, so this one must stay last.
  TestHttpServer server_;
};

// The first grant's seven entries come down to three. The first gpt-a wins and its label is
// trimmed to "Model A"; gpt-old stays retired although a later entry lists it again; the blank id
// is dropped. The trimmed gpt-b is the first default and moves to the front, while gpt-c loses its
// own default mark. The grant's id keeps its spaces.
TEST_F(PiBootstrapTest, PrintsOneDocumentLineWithEveryCodexGrant) {
  storeToken(kToken);
  body_ = R"({"providers": [
    {"id": " grant-1 ", "name": "One", "type": "openai-codex-oauth", "models": [
      {"id": "gpt-a", "label": "  Model A  "},
      {"id": " gpt-b ", "label": "B <fast>", "default": true},
      {"id": "gpt-a", "label": "again"},
      {"id": "gpt-old", "retired_to": "gpt-b"},
      {"id": "gpt-old", "label": "revived"},
      {"id": "", "label": "blank"},
      {"id": "gpt-c", "default": true}
    ]},
    {"id": "ds", "name": "DeepSeek", "type": "deepseek", "models": [{"id": "ds-1"}]},
    {"id": "grant-2", "name": "Two", "type": " OpenAI-Codex-OAuth ", "models": [
      {"id": "gone", "retired_to": "gpt-6.1-sol"}
    ]}
  ]})";
  ProcessResult r = bootstrap();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The second grant's type matches without regard to case or outer spaces. Its one model is
  // retired, so it gets a list of four led by the retirement's target, gpt-6.1-sol, as the
  // default.
  EXPECT_EQ(
      r.out,
      R"({"version":1,"relayUrl":"http://127.0.0.1:9/relay","authToken":"tok\u003c\u0026\u003een",)"
      R"("providers":[)"
      R"({"kind":"codex","relayProviderId":" grant-1 ","models":["gpt-b","gpt-a","gpt-c"],)"
      R"("modelInfo":[{"id":"gpt-b","label":"B \u003cfast\u003e","default":true},)"
      R"({"id":"gpt-a","label":"Model A"},{"id":"gpt-c"}]},)"
      R"({"kind":"codex","relayProviderId":"grant-2",)"
      R"("models":["gpt-6.1-sol","gpt-5.6-terra","gpt-6-luna","gpt-6-astra"],)"
      R"("modelInfo":[{"id":"gpt-6.1-sol","default":true},{"id":"gpt-5.6-terra"},)"
      R"({"id":"gpt-6-luna"},{"id":"gpt-6-astra"}]}]})"
      "\n");
}

TEST_F(PiBootstrapTest, AnAccountWithoutCodexGrantsGetsAnEmptyList) {
  storeToken(kToken);
  body_ = R"({"providers": [{"id": "ds", "type": "deepseek", "models": [{"id": "d"}]}]})";
  ProcessResult r = bootstrap();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, R"({"version":1,"relayUrl":"http://127.0.0.1:9/relay",)"
                   R"("authToken":"tok\u003c\u0026\u003een","providers":[]})"
                   "\n");
}

TEST_F(PiBootstrapTest, FailuresPrintNothingOnStandardOutputAndNeverTheToken) {
  struct Case {
    const char* name;
    std::optional<std::string> token;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {"no token", std::nullopt, 200, "Error: Pi bootstrap requires `tl login`\n"},
      {"blank token", " \n", 200, "Error: Pi bootstrap requires `tl login`\n"},
      {"rejected token", "someone-else", 200,
       "Error: refresh subscription grants: not logged in — run: tl login\n"},
      {"service failure", kToken, 502,
       "Error: refresh subscription grants: tl/providers returned status 502\n"},
  };
  for (const auto& c : cases) {
    // Clears what the previous case stored; where a case has no token, the file must really be
    // absent.
    std::ignore = removeAll(home_.file(".tarnline/token"));
    if (c.token) storeToken(*c.token);
    status_ = c.status;
    body_ = R"({"providers": []})";
    ProcessResult r = bootstrap();
    EXPECT_EQ(r.exitCode, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(r.err.find("tok<&>en"), std::string::npos) << c.name;
  }
}

TEST_F(PiBootstrapTest, AServiceThatDoesNotAnswerFailsAfterTheTimeOut) {
  storeToken(kToken);
  // Set before the child starts, so its request gets no reply; the test then lasts as long as tl's
  // own time-out, which nothing here shortens.
  hold();
  ProcessResult r = bootstrap();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("Error: refresh subscription grants: GET tl/providers: ")) << r.err;
  EXPECT_EQ(r.err.find("tok<&>en"), std::string::npos);
}

TEST_F(PiBootstrapTest, TakesNoArguments) {
  storeToken(kToken);
  ProcessResult r = bootstrap({"extra"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace tl
