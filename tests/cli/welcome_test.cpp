// The welcome gate and menu loop of the built binary on a real terminal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <thread>

#include "base/rfc3339.h"
#include "support/fake_service.h"
#include "support/pty.h"
#include "support/run_process.h"
#include "support/scratch_dir.h"
#include "support/tmux.h"

namespace tl {
namespace {

using namespace std::chrono_literals;
using testing::PtyProcess;

constexpr std::string_view meAnswer =
    R"({"userId":"u-1","email":"ann@example.com","wallet":{"balanceKopecks":100000,"tariff":{"tier":"t3"}}})";

// The usual answer of the service: its summary line takes 104 columns,
// "user@example.test · 1 234,50 ₽ · PRO · до 31 янв 2027 · лимит
// использован на 42%, сброс через 20 дней".
std::string longMeAnswer() {
  const auto reset = currentTime() + std::chrono::hours(20 * 24 + 12);
  return R"({"userId":"u-1","email":"user@example.test","wallet":{"balanceKopecks":123450,)"
         R"("paidUntil":"2027-01-31T12:00:00Z","tariff":{"tier":"Pro"}},)"
         R"("limit":{"pct":42.5,"resetAt":")" +
         formatRFC3339UTC(reset) + R"("}})";
}

// An account service whose answers wait until the test releases them.
class SlowAccountService : public testing::FakeService {
 public:
  SlowAccountService() {
    answer("/v1/tl/me", {.body = std::string(meAnswer)});
    answer("/v1/tl/web-session", {.body = R"({"token":"ws 1/2"})"});
    hold("/v1/tl/me");
  }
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
                                    std::map<std::string, std::string> extra = {},
                                    PtyProcess::Group group = PtyProcess::Group::SessionLeader) {
    args.insert(args.begin(), testing::tlBinary());
    return std::make_unique<PtyProcess>(args, env(std::move(extra)), home_.file("stderr"), group);
  }
  static bool cooked(const PtyProcess& tl) {
    termios t = tl.settings();
    return (t.c_lflag & ICANON) != 0 && (t.c_lflag & ECHO) != 0 && (t.c_lflag & ISIG) != 0;
  }
  static void expectRestored(const PtyProcess& tl) {
    EXPECT_TRUE(cooked(tl));
    EXPECT_NE(tl.output().rfind("\x1b[?25h"), std::string::npos);
  }
  std::unique_ptr<testing::TmuxSession> inTmux(int columns, int rows) {
    return std::make_unique<testing::TmuxSession>(home_.file("tmux.sock"), columns, rows,
                                                  std::vector<std::string>{testing::tlBinary()},
                                                  env());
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
  // Still waiting for the answer: nothing is said to have failed.
  EXPECT_NE(first.find("◇  проверяем аккаунт…"), std::string::npos) << first;
  EXPECT_EQ(first.find("не удалось"), std::string::npos) << first;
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
  EXPECT_TRUE(account_.requests("/v1/tl/me").empty());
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
  // The hang-up signal that a vanishing terminal sends: the settings come
  // back on the terminal (still there to look at) and the process ends.
  auto hung = start();
  ASSERT_TRUE(hung->waitFor("Что дальше?"));
  ::kill(hung->pid(), SIGHUP);
  ASSERT_TRUE(hung->waitWithin(30s).has_value());
  EXPECT_EQ(hung->signalled(), SIGHUP);
  expectRestored(*hung);

  // The terminal really gone: the process ends by itself, whether the
  // hang-up or the failed read comes first.
  auto gone = start();
  ASSERT_TRUE(gone->waitFor("Что дальше?"));
  gone->hangUp();
  auto status = gone->waitWithin(30s);
  ASSERT_TRUE(status.has_value()) << "still running after its terminal went away";
  EXPECT_TRUE(*status == 0 || gone->signalled() == SIGHUP) << *status << " " << gone->signalled();
}

// Stopped from outside or by ctrl+z: the terminal is cooked again while the
// process is stopped; once continued, the keys act without Enter again.
TEST_F(WelcomeTest, StopAndContinueHandTheTerminalBackAndForth) {
  account_.release();
  for (std::string_view how : {"SIGTSTP", "ctrl+z"}) {
    SCOPED_TRACE(how);
    auto tl = start({}, {}, PtyProcess::Group::Job);
    ASSERT_TRUE(tl->waitFor("q — выход"));
    EXPECT_FALSE(cooked(*tl));
    if (how == "ctrl+z") {
      tl->send("\x1a");
    } else {
      ::kill(tl->pid(), SIGTSTP);
    }
    for (int i = 0; i < 300 && !tl->stopped(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(tl->stopped());
    EXPECT_TRUE(cooked(*tl));
    ::kill(tl->pid(), SIGCONT);
    // A whole new frame where the cursor is now.
    ASSERT_TRUE(tl->waitFor("●  Запустить"));
    ASSERT_TRUE(tl->waitFor("q — выход"));
    for (int i = 0; i < 300 && cooked(*tl); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(cooked(*tl));
    tl->send("j");
    ASSERT_TRUE(tl->waitFor("●  Пополнить")) << testing::stripEscapes(tl->output());
    tl->send("q");
    auto status = tl->waitWithin(30s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    expectRestored(*tl);
  }
}

// Where no escape sequence may go, none goes: the menu is asked for by
// number, line by line.
TEST_F(WelcomeTest, PlainTerminalsGetNoEscapeSequences) {
  account_.release();
  const std::map<std::string, std::string> plain[] = {{{"TERM", "dumb"}}, {{"NO_COLOR", "1"}}};
  for (const auto& extra : plain) {
    SCOPED_TRACE(extra.begin()->first);
    auto tl = start({}, extra);
    ASSERT_TRUE(tl->waitFor("  ann@example.com · 1 000 ₽ · T3\r\n")) << tl->output();
    ASSERT_TRUE(tl->waitFor("(q — выход): "));
    EXPECT_NE(tl->output().find("  4  Открыть профиль\r\n"), std::string::npos);
    tl->send("7\n");  // no such item: asked again
    ASSERT_TRUE(tl->waitFor("(q — выход): "));
    tl->send("q\n");
    ASSERT_EQ(tl->waitWithin(30s), 0);
    EXPECT_EQ(tl->output().find('\x1b'), std::string::npos)
        << ::testing::PrintToString(tl->output());
  }
}

TEST_F(WelcomeTest, ColoursAsDeepAsTheTerminalSays) {
  account_.release();
  struct Case {
    std::map<std::string, std::string> env;
    std::string_view present, absent;
  };
  const Case cases[] = {
      {{{"TERM", "xterm-256color"}}, "\x1b[38;5;", "38;2;"},
      {{{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}}, "\x1b[38;2;", "38;5;"},
      {{{"TERM", "xterm"}}, "\x1b[94m", "38;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env.rbegin()->second);
    auto tl = start({}, c.env);
    ASSERT_TRUE(tl->waitFor("q — выход"));
    tl->send("q");
    ASSERT_EQ(tl->waitWithin(30s), 0);
    EXPECT_NE(tl->output().find(c.present), std::string::npos);
    EXPECT_EQ(tl->output().find(c.absent), std::string::npos);
  }
}

TEST_F(WelcomeTest, WithoutATerminalTheGateRefusesOrPassesOn) {
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), testing::tlBinary());
    return testing::runProcess(args, {.env = env()});
  };
  auto help = run({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("Available Commands:"), std::string::npos);

  std::ignore = ::unlink(home_.file(".tarnline/token").c_str());
  for (auto args : std::vector<std::vector<std::string>>{{}, {"--non-interactive", "doctor"}}) {
    auto refused = run(args);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err,
              "tl: auth failed: session token missing or expired — re-authenticate with `tl "
              "login`\n");
    EXPECT_EQ(refused.out, "");
  }
}

// The screen as a terminal shows it, with the service's usual 104-column
// account line: moving through the menu leaves exactly one frame on the
// screen and in its scrollback, and quitting leaves none.
TEST_F(WelcomeTest, OneFrameOnTerminalsOfEverySize) {
  account_.answer("/v1/tl/me", {.body = longMeAnswer()});
  account_.release();
  struct Case {
    int columns, rows;
    bool topUp;
  };
  const Case cases[] = {{80, 24, false}, {40, 12, false}, {44, 16, true}, {100, 30, false}};
  for (const auto& c : cases) {
    const std::string where = std::to_string(c.columns) + "x" + std::to_string(c.rows);
    SCOPED_TRACE(where);
    auto term = inTmux(c.columns, c.rows);
    ASSERT_NE(term->waitFor("лимит использован").find("лимит использован"), std::string::npos)
        << term->screen();
    if (c.topUp) {
      term->keys({"Down", "Enter"});
      ASSERT_NE(term->waitFor("чтобы вернуться").find("https://"), std::string::npos)
          << term->screen();
      const std::string all = term->screen(true);
      EXPECT_EQ(testing::countOf(all, "tarnline  v"), 1u) << all;
      // Any key returns to the menu, the cursor still on "Пополнить".
      term->keys({"x", "Up"});
    }
    term->keys({"Down", "Down", "Up"});
    std::string shown = term->waitFor("●  Пополнить");
    ASSERT_NE(shown.find("●  Пополнить"), std::string::npos) << shown;
    const std::string all = term->screen(true);
    EXPECT_EQ(testing::countOf(all, "tarnline  v"), 1u) << all;
    EXPECT_EQ(testing::countOf(all, "Что дальше?"), 1u) << all;
    EXPECT_EQ(testing::countOf(all, "●"), 1u) << all;
    EXPECT_EQ(testing::countOf(all, "сброс"), 1u) << all;
    EXPECT_NE(all.find("└  ↑/↓ · enter · q — выход"), std::string::npos) << all;
    for (const auto& line :
         std::vector<std::string>{"│  ○  Запустить", "│  ●  Пополнить", "│  ○  Проверить установку",
                                  "│  ○  Открыть профиль"}) {
      EXPECT_NE(all.find(line + "\n"), std::string::npos) << line << "\n" << all;
    }
    term->keys({"q"});
    shown = term->waitFor("[exit 0]");
    ASSERT_NE(shown.find("[exit 0]"), std::string::npos) << shown;
    const std::string after = term->screen(true);
    for (std::string_view gone : {"tarnline", "Что дальше?", "●", "○", "сброс", "└"}) {
      EXPECT_EQ(after.find(gone), std::string::npos) << gone << "\n" << after;
    }
  }
}

TEST_F(WelcomeTest, ResizedWindowGetsOneCleanFrame) {
  account_.answer("/v1/tl/me", {.body = longMeAnswer()});
  account_.release();
  auto term = inTmux(200, 50);
  ASSERT_NE(term->waitFor("лимит использован").find("лимит использован"), std::string::npos)
      << term->screen();
  auto expectOneFrame = [&](std::string_view when, bool history) {
    const std::string all = term->screen(history);
    for (std::string_view once : {"tarnline  v", "Что дальше?", "лимит", "●", "└"}) {
      EXPECT_EQ(testing::countOf(all, once), 1u) << when << ": " << once << "\n" << all;
    }
  };
  // Whether a new frame for the new size is up shows in the second row:
  // a blank rail row where there is room, the account where there is not.
  auto waitForSecondRow = [&](std::string_view row) {
    std::string shown;
    for (int i = 0; i < 300; ++i) {
      shown = term->screen();
      const size_t first = shown.find('\n');
      if (shown.compare(first + 1, row.size(), row) == 0) return true;
      std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << "no new frame with the second row " << row << ":\n" << shown;
    return false;
  };
  expectOneFrame("at 200x50", true);
  // The frame is no wider than 80 columns, so 60 columns rewrap nothing:
  // nothing of it goes into the scrollback either.
  term->resize(60, 20);
  term->keys({"Down"});
  ASSERT_NE(term->waitFor("●  Пополнить").find("●  Пополнить"), std::string::npos);
  expectOneFrame("at 60x20", true);
  // Twelve rows: the frame drops its blank rows to fit.
  term->resize(40, 12);
  ASSERT_TRUE(waitForSecondRow("◇  user@example.test"));
  expectOneFrame("at 40x12", false);
  term->resize(200, 50);
  ASSERT_TRUE(waitForSecondRow("│\n◇"));
  expectOneFrame("back at 200x50", false);
  term->keys({"q"});
  ASSERT_NE(term->waitFor("[exit 0]").find("[exit 0]"), std::string::npos);
  const std::string after = term->screen();
  for (std::string_view gone : {"tarnline", "Что дальше?", "●", "└"}) {
    EXPECT_EQ(after.find(gone), std::string::npos) << gone << "\n" << after;
  }
}

}  // namespace
}  // namespace tl
