// `tl login` in both forms against a local identity service, with real
// waiting at a one-second interval.
#include <sys/stat.h>
#include <unistd.h>

#include <future>

#include <gtest/gtest.h>

#include "support/fake_identity.h"
#include "support/run_process.h"
#include "support/scratch_dir.h"

namespace tl {
namespace {

using testing::FakeIdentity;
using testing::ProcessResult;
using testing::runProcess;
using testing::ScratchDir;
using testing::tlBinary;

// Runs the built binary as a child process whose home folder, PATH and identity service all belong
// to the fixture, then compares output, exit code and leftover files with what is expected. A test
// scripts the poll answers, runs tl, and reads back the token file, the opener's record or the
// requests the service saw. SetUp supplies the start answer, so a test replaces it only to make
// the start itself fail.
constexpr const char* kToken = "tok-cli-5d1e-secret";

class LoginCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    identity_.answer(FakeIdentity::kStart, FakeIdentity::started("WXYZ-9876", 1));
    // A browser opener that records what it was asked to open.
    bin_.write("xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + bin_.file("opened") + "'\n",
               0755);
  }

  // PATH holds nothing but the scratch folder, so the xdg-open found by the child is the script
  // written there.
  ProcessResult tl(std::vector<std::string> args) {
    args.insert(args.begin(), tlBinary());
    return runProcess(
        args, {.env = std::map<std::string, std::string>{{"HOME", home_.path()},
                                                         {"PATH", bin_.path()},
                                                         {"TERM", "dumb"},
                                                         {"TL_AUTH_HOST", identity_.url()}}});
  }

  // Masks off the file type: a regular file's 0100600 becomes 0600. When stat fails the result is
  // 0, which cannot equal 0600, so a missing token fails the check.
  mode_t tokenMode() const {
    struct stat st {};
    return ::stat(home_.file(".tarnline/token").c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  }

  ScratchDir home_;
  ScratchDir bin_;
  FakeIdentity identity_;
};

TEST_F(LoginCommandTest, TextFlowPromptsOpensTheBrowserAndStoresTheToken) {
  // Each poll prints one dot: pending and then the token make two, where tests settled by their
  // first poll expect one.
  identity_.polls({FakeIdentity::pollStatus("pending"), FakeIdentity::token(kToken)});
  ProcessResult r = tl({"login"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string url = identity_.url() + "/device";
  EXPECT_EQ(
      r.out,
      "\nApprove this device in your browser:\n\n  " + url +
          "\n\nDevice code: WXYZ-9876\n\nWaiting for authorization..\nLogged in successfully.\n");
  EXPECT_EQ(r.err, "");
  // The script writes one line per argument, so this also shows a single call with a single
  // argument.
  EXPECT_EQ(bin_.read("opened"), url + "\n");
  EXPECT_EQ(home_.read(".tarnline/token"), kToken);
  EXPECT_EQ(tokenMode(), 0600u);
  EXPECT_EQ(identity_.requests(FakeIdentity::kStart).at(0).body,
            R"({"client_id":"tl","device_label":"Tarnline on Linux"})");

  ProcessResult out = tl({"logout"});
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_EQ(out.out, "Logged out — credentials removed.\n");
}

TEST_F(LoginCommandTest, JsonFlowWritesEventLinesAndRevokesTheReplacedSession) {
  home_.write(".tarnline/token", "older-session", 0600);
  // The revocation fails here, yet the login still exits with 0 and keeps its new token; the
  // failure shows up just as a warning.
  identity_.answer(FakeIdentity::kRevoke, {.status = 500});
  identity_.polls({FakeIdentity::token(kToken)});
  ProcessResult r = tl({"login", "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\"event\":\"prompt\",\"expiresInSeconds\":600,\"userCode\":\"WXYZ-9876\","
            "\"verificationUrl\":\"" +
                identity_.url() + "/device\"}\n{\"event\":\"authorized\"}\n");
  EXPECT_EQ(
      r.err,
      "Warning: the new login was saved, but the previous Tarnline session could not be revoked. "
      "Revoke the older Tarnline entry manually in Identity Devices.\n");
  // The old token is what gets revoked, so tl has to read it before the new one overwrites the
  // file.
  EXPECT_EQ(identity_.revokeAuthorizations(), std::vector<std::string>{"Bearer older-session"});
  EXPECT_EQ(home_.read(".tarnline/token"), kToken);
  EXPECT_EQ(tokenMode(), 0600u);
  // No browser in this form.
  EXPECT_EQ(bin_.list(), std::vector<std::string>{"xdg-open"});
}

TEST_F(LoginCommandTest, FailuresEndWithTheErrorAndKeepTheStoredToken) {
  home_.write(".tarnline/token", "kept-session", 0600);
  identity_.polls({FakeIdentity::pollStatus("consumed")});
  // Both forms wait out the poll interval, at the same time.
  auto textRun = std::async(std::launch::async, [this] { return tl({"login"}); });
  // Both runs share one home folder and one scripted poll answer; neither gets far enough to store
  // a token.
  ProcessResult json = tl({"login", "--json"});
  // Collected before the start answer changes below, since a text run still under way could
  // otherwise meet the 429.
  ProcessResult text = textRun.get();
  EXPECT_EQ(text.exitCode, 1);
  EXPECT_TRUE(text.out.ends_with("Waiting for authorization.\n")) << text.out;
  EXPECT_EQ(text.err, "Error: authorization was already consumed — run tl login again\n");

  EXPECT_EQ(json.exitCode, 1);
  EXPECT_TRUE(json.out.ends_with("\n{\"event\":\"error\",\"reason\":\"consumed\"}\n")) << json.out;
  EXPECT_EQ(json.err, "Error: device authorization already consumed\n");

  identity_.answer(FakeIdentity::kStart, {429, ""});
  ProcessResult limited = tl({"login"});
  EXPECT_EQ(limited.exitCode, 1);
  EXPECT_EQ(limited.err, "Error: starting pairing-code flow: device authorization rate limited\n");
  EXPECT_EQ(home_.read(".tarnline/token"), "kept-session");
  EXPECT_TRUE(identity_.revokeAuthorizations().empty());
}

// A launcher home that is a link to nowhere fails at once: no pairing is
// started for a token that could not be kept.
TEST_F(LoginCommandTest, ADanglingLauncherHomeFailsBeforeThePairingStarts) {
  ASSERT_EQ(::symlink(home_.file("nonexistent").c_str(), home_.file(".tarnline").c_str()), 0);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"login"}, std::vector<std::string>{"login", "--json"}}) {
    SCOPED_TRACE(args.size());
    ProcessResult r = tl(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, std::string("Error: ") + (args.size() == 1 ? "saving token: " : "") +
                         "cannot secure credential directory: lstat " + home_.file(".tarnline") +
                         ": no such file or directory\n");
    EXPECT_EQ(r.out,
              args.size() == 1 ? "" : "{\"event\":\"error\",\"reason\":\"install_failed\"}\n");
  }
  EXPECT_TRUE(identity_.requests().empty());
}

TEST_F(LoginCommandTest, AFailingBrowserOpenerLeavesTheAddressOnStandardError) {
  // Takes the place of SetUp's recording opener; its nonzero exit must not fail the login.
  bin_.write("xdg-open", "#!/bin/sh\nexit 3\n", 0755);
  identity_.polls({FakeIdentity::token(kToken)});
  ProcessResult r = tl({"login"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The address is shown once, on a line of its own; the note about the
  // browser does not break the line of dots.
  EXPECT_EQ(r.err, "  (No browser could be opened: open the address above yourself.)\n");
  EXPECT_EQ(r.out, "\nApprove this device in your browser:\n\n  " + identity_.url() +
                       "/device\n\nDevice code: WXYZ-9876\n\nWaiting for authorization.\n"
                       "Logged in successfully.\n");
}

}  // namespace
}  // namespace tl
