// The welcome gate and menu loop of the built binary on a real terminal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <future>
#include <thread>

#include "support/http_server.h"
#include "support/pty.h"
#include "support/run_process.h"
#include "support/scratch_dir.h"

namespace tl {
namespace {

using namespace std::chrono_literals;
using testing::PtyProcess;

constexpr std::string_view meAnswer =
    R"({"userId":"u-1","email":"ann@example.com","wallet":{"balanceKopecks":100000,"tariff":{"tier":"t3"}}})";

// An account service whose answers wait until the test releases them.
class SlowAccountService {
 public:
  SlowAccountService() {
    server_.server().Get("/v1/tl/me", [this](const httplib::Request&, httplib::Response& res) {
      ++requests_;
      released_.wait();
      res.set_content(std::string(meAnswer), "application/json");
    });
    server_.server().Post("/v1/tl/web-session",
                          [](const httplib::Request&, httplib::Response& res) {
                            res.set_content(R"({"token":"ws 1/2"})", "application/json");
                          });
    server_.start();
  }
  ~SlowAccountService() { release(); }
  void release() {
    if (!done_) {
      done_ = true;
      release_.set_value();
    }
  }
  std::string url() const { return server_.url(); }
  int requests() const { return requests_; }

 private:
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
  bool done_ = false;
  std::atomic<int> requests_{0};
  testing::TestHttpServer server_;
};

class WelcomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.write(".tarnline/token", "tok-1", 0600);
    // A fresh update marker: no update probe leaves the machine.
    home_.write(".tarnline/last-update-check", "", 0600);
  }
  std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) {
    std::map<std::string, std::string> e = {{"HOME", home_.path()},
                                            {"PATH", "/usr/bin:/bin"},
                                            {"TERM", "xterm-256color"},
                                            {"TL_ACCESS_CHECK_HOST", account_.url()},
                                            {"TL_AUTH_HOST", account_.url()}};
    for (auto& [k, v] : extra) e[k] = v;
    return e;
  }
  std::unique_ptr<PtyProcess> start(std::vector<std::string> args = {},
                                    std::map<std::string, std::string> extra = {}) {
    args.insert(args.begin(), testing::tlBinary());
    return std::make_unique<PtyProcess>(args, env(std::move(extra)), home_.file("stderr"));
  }
  static void expectRestored(const PtyProcess& tl) {
    termios t = tl.settings();
    EXPECT_NE(t.c_lflag & ICANON, 0u);
    EXPECT_NE(t.c_lflag & ECHO, 0u);
    EXPECT_NE(t.c_lflag & ISIG, 0u);
    EXPECT_NE(tl.output().rfind("\x1b[?25h"), std::string::npos);
  }
  testing::ScratchDir home_;
  SlowAccountService account_;
};

TEST_F(WelcomeTest, FirstFrameComesBeforeTheAccountAnswerWhichFillsInLate) {
  auto tl = start({}, {{"TL_LAUNCH_DIAGNOSTICS", "1"}});
  // The account service holds its answer: the frame cannot have waited.
  ASSERT_TRUE(tl->waitFor("q — выход")) << tl->output();
  std::string first = testing::stripEscapes(tl->output());
  EXPECT_NE(first.find("┌  tarnline  v"), std::string::npos) << first;
  EXPECT_NE(first.find("◇  не удалось проверить аккаунт · —"), std::string::npos) << first;
  EXPECT_NE(first.find("│  ●  Запустить\n│  ○  Пополнить\n│  ○  Проверить установку\n"
                       "│  ○  Открыть профиль\n"),
            std::string::npos)
      << first;
  EXPECT_NE(first.find("└  ↑/↓ · enter · q — выход"), std::string::npos);

  account_.release();
  ASSERT_TRUE(tl->waitFor("ann@example.com · 1 000 ₽ · T3")) << tl->output();

  // Up from the first item wraps to the last, down wraps back.
  tl->send("\x1b[A");
  ASSERT_TRUE(tl->waitFor("●  Открыть профиль"));
  tl->send("j");
  ASSERT_TRUE(tl->waitFor("●  Запустить"));
  tl->send("\x1b[B\r");
  ASSERT_TRUE(tl->waitFor("Нажмите любую клавишу, чтобы вернуться"));
  EXPECT_NE(tl->output().find("Оплатить здесь: https://"), std::string::npos);
  tl->send("\x03");  // ctrl+c only leaves the top-up view
  ASSERT_TRUE(tl->waitFor("●  Пополнить"));
  tl->send("q");
  EXPECT_EQ(tl->wait(), 0);
  expectRestored(*tl);
  // A quit prints no diagnostics.
  EXPECT_EQ(home_.read("stderr"), "");
}

TEST_F(WelcomeTest, QuitKeysEndWithStatusZeroAndTheTerminalRestored) {
  account_.release();
  for (std::string key : {"q", "\x1b", "\x03"}) {
    auto tl = start();
    ASSERT_TRUE(tl->waitFor("Что дальше?"));
    tl->send(key);
    EXPECT_EQ(tl->wait(), 0) << ::testing::PrintToString(key);
    expectRestored(*tl);
  }
}

TEST_F(WelcomeTest, SignalDuringTheScreenRestoresTheTerminal) {
  auto tl = start();
  ASSERT_TRUE(tl->waitFor("Что дальше?"));
  ::kill(tl->pid(), SIGTERM);
  EXPECT_EQ(tl->wait(), -1);
  EXPECT_EQ(tl->signalled(), SIGTERM);
  expectRestored(*tl);
}

TEST_F(WelcomeTest, SignedOutMenuOffersOnlyLogin) {
  std::ignore = ::unlink(home_.file(".tarnline/token").c_str());
  auto tl = start();
  ASSERT_TRUE(tl->waitFor("q — выход"));
  std::string frame = testing::stripEscapes(tl->output());
  EXPECT_NE(frame.find("◇  Вход не выполнен\n│\n◆  Что дальше?\n│  ●  Войти\n│\n└"),
            std::string::npos)
      << frame;
  tl->send("\x1b");
  EXPECT_EQ(tl->wait(), 0);
  EXPECT_EQ(account_.requests(), 0);
}

TEST_F(WelcomeTest, DoctorThenPauseEndedByEnterOrEndOfInput) {
  account_.release();
  auto tl = start();
  ASSERT_TRUE(tl->waitFor("Что дальше?"));
  tl->send("jj\r");
  ASSERT_TRUE(tl->waitFor("press enter to return to the menu…"));
  tl->send("\n");
  ASSERT_TRUE(tl->waitFor("Что дальше?"));
  tl->send("jj ");
  ASSERT_TRUE(tl->waitFor("press enter to return to the menu…"));
  tl->send("\x04");  // end of input at the pause
  ASSERT_TRUE(tl->waitFor("Что дальше?"));
  tl->send("q");
  EXPECT_EQ(tl->wait(), 0);
  expectRestored(*tl);
}

TEST_F(WelcomeTest, ProfileOpensTheSignedInAddressAndComesBack) {
  account_.release();
  auto tl = start();
  ASSERT_TRUE(tl->waitFor("Что дальше?"));
  tl->send("k\r");
  // No browser opener on this machine: the address is printed instead.
  ASSERT_TRUE(tl->waitFor("/api/profile/ml?ml=ws+1%2F2")) << tl->output();
  ASSERT_TRUE(tl->waitFor("press enter to return to the menu…"));
  tl->send("\n");
  ASSERT_TRUE(tl->waitFor("Что дальше?"));
  tl->send("q");
  EXPECT_EQ(tl->wait(), 0);
}

TEST_F(WelcomeTest, TerminalGoingAwayEndsTheProcess) {
  auto tl = start();
  ASSERT_TRUE(tl->waitFor("Что дальше?"));
  tl->hangUp();
  tl->wait();
  SUCCEED();
}

TEST_F(WelcomeTest, WithoutATerminalTheGateRefusesOrPassesOn) {
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), testing::tlBinary());
    return testing::runProcess(args, {.env = env()});
  };
  auto help = run({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("Available Commands:"), std::string::npos);

  std::ignore = ::unlink(home_.file(".tarnline/token").c_str());
  for (auto args : std::vector<std::vector<std::string>>{{}, {"--non-interactive", "doctor"}}) {
    auto refused = run(args);
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err,
              "tl: auth failed: session token missing or expired — re-authenticate with `tl "
              "login`\n");
    EXPECT_EQ(refused.out, "");
  }
}

// The screen as a terminal shows it: redraws replace the frame in place.
TEST_F(WelcomeTest, RedrawReplacesTheFrameOnScreen) {
  account_.release();
  const std::string socket = home_.file("tmux.sock");
  auto tmux = [&](const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/tmux", "-S", socket};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing::runProcess(argv, {.env = env()});
  };
  std::string command = "env";
  for (const auto& [k, v] : env()) command += " '" + k + "=" + v + "'";
  command += " '" + testing::tlBinary() + "'; sleep 30";
  ASSERT_EQ(tmux({"new-session", "-d", "-s", "w", "-x", "100", "-y", "30", command}).exit_code, 0);
  auto screenWith = [&](std::string_view text) {
    std::string screen;
    for (int i = 0; i < 300; ++i) {
      screen = tmux({"capture-pane", "-p", "-t", "w"}).out;
      if (screen.find(text) != std::string::npos) break;
      std::this_thread::sleep_for(100ms);
    }
    return screen;
  };
  ASSERT_NE(screenWith("ann@example.com").find("ann@example.com"), std::string::npos);
  tmux({"send-keys", "-t", "w", "Down", "Down"});
  std::string screen = screenWith("●  Проверить установку");
  tmux({"kill-server"});
  auto count = [&](std::string_view text) {
    size_t n = 0;
    for (size_t at = screen.find(text); at != std::string::npos; at = screen.find(text, at + 1))
      ++n;
    return n;
  };
  EXPECT_EQ(count("Что дальше?"), 1u) << screen;
  EXPECT_EQ(count("●"), 1u) << screen;
  EXPECT_EQ(count("tarnline  v"), 1u) << screen;
  EXPECT_NE(screen.find("│  ○  Запустить\n│  ○  Пополнить\n│  ●  Проверить установку\n"),
            std::string::npos)
      << screen;
}

}  // namespace
}  // namespace tl
