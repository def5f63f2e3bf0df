/*
 * Runs the whole welcome screen through runWithUpdates(), first with a pipe as its input and then
 * on a pseudo-terminal. Without a terminal it prints the banner and returns the default choice; on
 * one it draws frames, takes in a late account answer and reads keys.
 */
#include "ui/welcome_screen.h"

#include <gtest/gtest.h>

#include <future>

#include "support/pty.h"

namespace tl::ui {
namespace {

TEST(WelcomeScreenTest, WithoutATerminalPrintsTheBannerAndGoesAhead) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  for (bool loggedIn : {true, false}) {
    std::string screen, banner;
    auto r = runWithUpdates(
        {.loggedIn = loggedIn, .identity = "ann"}, Command::none(),
        {.inputFD = fds[0], .output = appendingTo(screen), .bannerOutput = appendingTo(banner)});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, loggedIn ? RunResult::SpawnPi : RunResult::RunLogin);
    EXPECT_EQ(screen, "");
    EXPECT_EQ(banner, plainBanner({.loggedIn = loggedIn, .identity = "ann"}));
  }
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(WelcomeScreenTest, LateAccountAnswerAndChoiceOnARealTerminal) {
  tl::testing::PtyPair pty;
  std::promise<void> answer;
  auto answered = answer.get_future().share();
  // The future is shared because the lambda captures it by copy, which a plain std::future does
  // not allow.
  Command updates = Command::background([answered]() -> std::optional<Message> {
    answered.wait();
    return AccountMsg{.identity = "ann@example.com", .balance = "7 ₽"};
  });
  int fd = pty.slave();
  // The call blocks until a choice is made, so it runs on its own thread while this one reads the
  // screen and types.
  auto done = std::async(std::launch::async, [&] {
    return runWithUpdates({.loggedIn = true, .identityUnverified = true}, updates,
                          {.inputFD = fd, .output = [fd](std::string_view s) -> Result<void> {
                             std::ignore = ::write(fd, s.data(), s.size());
                             return {};
                           }});
  });
  std::string seen;
  // The first frame is up while the account answer is still outstanding.
  ASSERT_TRUE(pty.readUntil(seen, "◇  проверяем аккаунт…"));
  answer.set_value();
  ASSERT_TRUE(pty.readUntil(seen, "ann@example.com · 7 ₽"));
  // Two down arrows and Enter pick the third item.
  pty.send("\x1b[B\x1b[B\r");
  auto result = done.get();
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, RunResult::RunDoctor);
}

}  // namespace
}  // namespace tl::ui
