/*
 * Checks the account and update questions that a launch asks in the background, and how the
 * welcome screen takes up the answers. Harness supplies tasks that block until the test fills a
 * promise, so each test decides when an answer exists. The IfReady readers return at once, while
 * waitAccount blocks until the account answer is in. welcomeBalance either folds a ready answer
 * into the shown state or hands back a command that delivers it later. The last test covers the
 * writer that records the first render.
 */
#include "launch/preflight.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "auth/credential_store.h"
#include "launch/welcome_launch.h"

namespace tl::launch {
namespace {

using namespace std::chrono_literals;

// Substitute outside effects: the account answer and the update note are
// released by the test. The tasks may outlive a harness, so they hold only
// copies of what they use.
struct Harness {
  // Can be filled once; a second set_value throws. If it is destroyed unfilled while a task still
  // waits, get() in that task throws a broken promise error.
  std::promise<LaunchAuthResult> authAnswer;
  // Shared because the task's lambda keeps its own copy, and a plain future cannot be copied.
  std::shared_future<LaunchAuthResult> authFuture = authAnswer.get_future().share();
  std::promise<std::string> updateAnswer;
  std::shared_future<std::string> updateFuture = updateAnswer.get_future().share();
  std::shared_ptr<std::string> diagnosticsOut = std::make_shared<std::string>();
  std::shared_ptr<LaunchDiagnostics> diagnostics = std::make_shared<LaunchDiagnostics>(
      true, Clock{}, [out = diagnosticsOut](std::string_view s) -> Result<void> {
        out->append(s);
        return {};
      });
  // The token and host the account task was given. The background task writes them, so a test may
  // read them only after waitAccount.
  std::shared_ptr<std::pair<std::string, std::string>> seen =
      std::make_shared<std::pair<std::string, std::string>>();

  // The lambdas capture the futures and the shared pointer by value and never this, which is what
  // lets a task run on after the Harness is gone.
  LaunchPreflightDeps deps() {
    return {.clock = {},
            .auth =
                [answer = authFuture, seen = seen](std::string_view token, std::string_view host,
                                                   const HttpClient&) {
                  *seen = {std::string(token), std::string(host)};
                  return answer.get();
                },
            .update = [answer = updateFuture] { return answer.get(); },
            .newClient = [] { return HttpClient({}, 5000ms); },
            .diagnostics = diagnostics};
  }
};

std::pair<std::string, bool> waitForUpdate(const LaunchPreflight& p) {
  // Polls for up to 3000 rounds of 10 ms, about 30 seconds. If the answer still has not come, the
  // pair returned has false in it and the caller's comparison fails, so the test does not hang.
  for (int i = 0; i < 3000 && !p.updateIfReady().second; ++i) std::this_thread::sleep_for(10ms);
  return p.updateIfReady();
}

TEST(PreflightTest, ReadersNeverBlockAndSeeResultsOnceReady) {
  Harness h;
  auto p = startLaunchPreflight(" tok ", "http://127.0.0.1:1", true, h.deps());
  // Neither promise is filled yet, so a reader that waited would hang here.
  EXPECT_EQ(p->updateIfReady(), (std::pair<std::string, bool>{"", false}));
  EXPECT_EQ(p->accountIfReady(), (std::pair<AccountMsg, bool>{AccountMsg{}, false}));

  h.updateAnswer.set_value("Доступна версия v9");
  EXPECT_EQ(waitForUpdate(*p), (std::pair<std::string, bool>{"Доступна версия v9", true}));
  // Reading does not use the answer up: a second call gives the same text.
  EXPECT_EQ(p->updateIfReady().first, "Доступна версия v9");

  // With an empty email the identity falls back to the user ID, "u-7".
  auth::MeResult me{.userID = "u-7", .email = ""};
  h.authAnswer.set_value({.me = me, .reached = true, .err = std::nullopt});
  p->waitAccount();
  auto [msg, ready] = p->accountIfReady();
  EXPECT_TRUE(ready);
  EXPECT_EQ(msg.identity, "u-7");
  EXPECT_FALSE(msg.signedOut);
  // The token arrives with its spaces, so the preflight passes it on untrimmed.
  EXPECT_EQ(h.seen->first, " tok ");
  EXPECT_EQ(h.seen->second, "http://127.0.0.1:1");

  // Both records must be in place by the time their answers are ready, or this flush would miss
  // them.
  h.diagnostics->flush();
  EXPECT_NE((*h.diagnosticsOut).find("phase=update_complete outcome=complete source=fresh"),
            std::string::npos);
  EXPECT_NE((*h.diagnosticsOut).find("phase=auth_complete outcome=complete source=fresh"),
            std::string::npos);
}

TEST(PreflightTest, AccountAnswerShapes) {
  struct Case {
    LaunchAuthResult result;
    AccountMsg want;
    std::string diagnostic;
  };
  // Only an error that wraps ErrNotLoggedIn signs the user out. Another error gives an empty
  // message but is still recorded as rejected, and an unreached service is recorded as transient.
  // When there is an email, it is shown in place of the user ID.
  const Case cases[] = {
      {{.err = wrap(auth::ErrNotLoggedIn(), "rejected")},
       {.signedOut = true},
       "outcome=rejected source=rejected"},
      {{.err = Error("Session verification unavailable; try again: refused")},
       {},
       "outcome=rejected source=rejected"},
      {{.reached = false}, {}, "outcome=complete source=transient"},
      {{.me = {.userID = "u", .email = "ann@example.com"}, .reached = true},
       {.identity = "ann@example.com"},
       "outcome=complete source=fresh"},
  };
  for (const auto& c : cases) {
    Harness h;
    h.authAnswer.set_value(c.result);
    auto p = startLaunchPreflight("tok", "http://x", false, h.deps());
    p->waitAccount();
    auto [msg, ready] = p->accountIfReady();
    EXPECT_TRUE(ready);
    EXPECT_EQ(msg, c.want) << c.diagnostic;
    h.diagnostics->flush();
    EXPECT_NE((*h.diagnosticsOut).find("phase=auth_complete " + c.diagnostic), std::string::npos)
        << (*h.diagnosticsOut);
  }
}

TEST(PreflightTest, UpdateCheckOffIsReadyAtOnceAndEmpty) {
  Harness h;
  auto p = startLaunchPreflight("", "http://x", false, h.deps());
  // The update promise is never filled in this test, so being ready at once shows that the reader
  // does not depend on the update task.
  EXPECT_EQ(p->updateIfReady(), (std::pair<std::string, bool>{"", true}));
  // Releases the account task. Until here it was blocked, which is why the update record must be
  // the first line below.
  h.authAnswer.set_value({.err = Error("no token")});
  h.diagnostics->flush();
  EXPECT_TRUE((*h.diagnosticsOut)
                  .starts_with("tl-launch phase=update_complete outcome=complete source=local"));
}

TEST(WelcomeBalanceTest, FoldsReadyAnswersAndDefersPendingOnes) {
  AuthState state{.loggedIn = true, .identityUnverified = true};
  // With no preflight there is nothing to ask, so the state comes back unchanged and without a
  // command.
  auto [same, none] = welcomeBalance(state, nullptr);
  EXPECT_EQ(same, state);
  EXPECT_FALSE(none.run);

  Harness ready;
  ready.authAnswer.set_value({.err = wrap(auth::ErrNotLoggedIn(), "rejected")});
  auto p = startLaunchPreflight("tok", "http://x", false, ready.deps());
  p->waitAccount();
  auto [signed_out, no_command] = welcomeBalance(state, p);
  EXPECT_FALSE(signed_out.loggedIn);
  EXPECT_FALSE(no_command.run);
  // Signed out to begin with: nothing to wait for.
  EXPECT_FALSE(welcomeBalance(AuthState{}, p).second.run);

  // The answer is still open here, so the state is shown as it was and the command does the
  // waiting.
  Harness pending;
  auto slow = startLaunchPreflight("tok", "http://x", false, pending.deps());
  auto [shown, later] = welcomeBalance(state, slow);
  EXPECT_EQ(shown, state);
  ASSERT_TRUE(later.run);
  // run blocks until the account answer exists, so it goes to another thread while this one fills
  // the promise. Calling it directly at this point would deadlock.
  auto delivered = std::async(std::launch::async, later.run);
  pending.authAnswer.set_value(
      {.me = {.userID = "u", .email = "ann@example.com"}, .reached = true});
  auto message = delivered.get();
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(std::any_cast<AccountMsg>(*message).identity, "ann@example.com");

  Harness empty;
  auto unreachable = startLaunchPreflight("tok", "http://x", false, empty.deps());
  auto [unchanged, wait_empty] = welcomeBalance(state, unreachable);
  ASSERT_TRUE(wait_empty.run);
  // Filled before run is called on this same thread, so the wait ends.
  empty.authAnswer.set_value({.reached = false});
  // An empty answer still arrives: it ends the "checking" on the screen.
  auto ended = wait_empty.run();
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(std::any_cast<AccountMsg>(*ended).empty());
}

TEST(WelcomeLaunchTest, FirstRenderRecordedBeforeTheFirstWriteOnly) {
  std::string out, lines;
  auto diagnostics = std::make_shared<LaunchDiagnostics>(true, Clock{}, appendingTo(lines));
  auto writer = firstRenderDiagnosticWriter(appendingTo(out), diagnostics);
  // The write passes through unchanged and the phase is recorded once; the second write adds text
  // but no new line to the diagnostics.
  writer("a");
  writer("b");
  diagnostics->flush();
  EXPECT_EQ(out, "ab");
  EXPECT_TRUE(lines.starts_with("tl-launch phase=first_render outcome=complete source=local"));
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1);
}

}  // namespace
}  // namespace tl::launch
