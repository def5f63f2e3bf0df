#include "ui/welcome_model.h"

#include <gtest/gtest.h>

#include "base/version.h"

namespace tl::ui {
namespace {

AuthState signedIn() {
  return AuthState{.LoggedIn = true, .Identity = "ann@example.com", .Balance = "1 000 ₽ · T3"};
}

WelcomeModel plainModel(const AuthState& state) {
  return WelcomeModel(state, Command::none(), ColorMode::Plain, "https://my.example/tl/pay");
}

Command press(WelcomeModel& model, const std::string& key) {
  return model.update(KeyMsg{key});
}

TEST(WelcomeModelTest, SignedInFrame) {
  auto state = signedIn();
  state.UpdateNudge = "Доступна новая версия";
  auto model = plainModel(state);
  std::string v(Version);
  EXPECT_EQ(model.view(), "┌  tarnline  " + v +
                              "\n"
                              "│\n"
                              "◇  ann@example.com · 1 000 ₽ · T3\n"
                              "◇  Доступна новая версия\n"
                              "│\n"
                              "◆  Что дальше?\n"
                              "│  ●  Запустить\n"
                              "│  ○  Пополнить\n"
                              "│  ○  Проверить установку\n"
                              "│  ○  Открыть профиль\n"
                              "│\n"
                              "└  ↑/↓ · enter · q — выход\n");
}

TEST(WelcomeModelTest, StatusLineVariants) {
  struct Case {
    AuthState state;
    std::string line;
  };
  const Case cases[] = {
      {{.LoggedIn = true, .IdentityUnverified = true}, "◇  не удалось проверить аккаунт · —\n"},
      {{.LoggedIn = true, .Identity = "u-1", .IdentityUnverified = true},
       "◇  u-1 (последний известный; сейчас не проверен) · —\n"},
      {{.LoggedIn = false}, "◇  Вход не выполнен\n"},
  };
  for (const auto& c : cases) {
    EXPECT_NE(plainModel(c.state).view().find(c.line), std::string::npos) << c.line;
  }
  auto out = plainModel({.LoggedIn = false});
  EXPECT_NE(out.view().find("│  ●  Войти\n"), std::string::npos);
  EXPECT_EQ(out.ItemCount(), 1);
}

TEST(WelcomeModelTest, PaletteAppliesWhenColoured) {
  WelcomeModel model(signedIn(), Command::none(), ColorMode::Color, "");
  std::string v = model.view();
  EXPECT_NE(v.find("\x1b[38;2;124;058;237m┌"), std::string::npos) << v;
  EXPECT_NE(v.find("\x1b[1m\x1b[38;2;124;058;237m●  Запустить"), std::string::npos) << v;
  EXPECT_NE(v.find("\x1b[38;2;107;114;128m○  Пополнить"), std::string::npos) << v;
}

TEST(WelcomeModelTest, CursorWrapsBothWays) {
  auto model = plainModel(signedIn());
  press(model, "up");
  EXPECT_EQ(model.Cursor(), 3);
  press(model, "j");
  EXPECT_EQ(model.Cursor(), 0);
  press(model, "down");
  press(model, "down");
  press(model, "k");
  EXPECT_EQ(model.Cursor(), 1);
  press(model, "x");
  press(model, "left");
  EXPECT_EQ(model.Cursor(), 1);
  EXPECT_FALSE(model.chosen());
}

TEST(WelcomeModelTest, ChoicesAndQuitKeys) {
  struct Case {
    bool loggedIn;
    std::vector<std::string> keys;
    RunResult want;
  };
  const Case cases[] = {
      {true, {"enter"}, RunResult::SpawnPi},
      {true, {"down", "down", "space"}, RunResult::RunDoctor},
      {true, {"up", "enter"}, RunResult::RunProfile},
      {false, {"enter"}, RunResult::RunLogin},
      {false, {"q"}, RunResult::Quit},
      {true, {"esc"}, RunResult::Quit},
      {true, {"ctrl+c"}, RunResult::Quit},
  };
  for (const auto& c : cases) {
    auto model = plainModel({.LoggedIn = c.loggedIn});
    Command last;
    for (const auto& key : c.keys) last = press(model, key);
    EXPECT_TRUE(last.quit);
    EXPECT_TRUE(model.chosen());
    EXPECT_EQ(model.result(), c.want);
    EXPECT_EQ(model.view(), "");
  }
}

TEST(WelcomeModelTest, TopUpViewReturnsOnAnyKey) {
  auto model = plainModel(signedIn());
  press(model, "down");
  EXPECT_FALSE(press(model, "enter").quit);
  EXPECT_EQ(model.currentView(), viewState::topUpView);
  EXPECT_EQ(model.view(), "┌  tarnline  " + std::string(Version) +
                              "\n│\n"
                              "◇  Пополнить баланс\n"
                              "│  Оплатить здесь: https://my.example/tl/pay\n"
                              "└  Нажмите любую клавишу, чтобы вернуться\n");
  EXPECT_FALSE(press(model, "ctrl+c").quit);
  EXPECT_EQ(model.currentView(), viewState::menuView);
  EXPECT_EQ(model.Cursor(), 1);
  EXPECT_FALSE(model.chosen());
}

TEST(WelcomeModelTest, AccountMessagesFoldIn) {
  auto model = plainModel({.LoggedIn = true, .IdentityUnverified = true, .UpdateNudge = "n"});
  model.update(AccountMsg{.Identity = "ann@example.com", .Balance = "5 ₽"});
  EXPECT_EQ(model.state(), (AuthState{.LoggedIn = true,
                                      .Identity = "ann@example.com",
                                      .UpdateNudge = "n",
                                      .Balance = "5 ₽"}));
  model.update(AccountMsg{});
  EXPECT_EQ(model.state().Balance, "5 ₽");

  press(model, "down");
  press(model, "down");
  model.update(AccountMsg{.Identity = "x", .SignedOut = true});
  EXPECT_EQ(model.state(), (AuthState{.UpdateNudge = "n"}));
  EXPECT_EQ(model.Cursor(), 0);
  EXPECT_EQ(model.ItemCount(), 1);
  EXPECT_NE(model.view().find("◇  Вход не выполнен\n"), std::string::npos);

  // A message never signs the user in.
  model.update(AccountMsg{.Identity = "back"});
  EXPECT_FALSE(model.state().LoggedIn);
  EXPECT_EQ(model.ItemCount(), 1);
}

TEST(WelcomeModelTest, PlainBanner) {
  std::string head =
      "\ntarnline " + std::string(Version) + " — консоль подписки — tarnline.app\n\n";
  EXPECT_EQ(plainBanner(signedIn()),
            head + "  Вы вошли как ann@example.com\n  1 000 ₽ · T3\n");
  EXPECT_EQ(plainBanner({.LoggedIn = true, .IdentityUnverified = true, .UpdateNudge = "upd"}),
            head + "  Аккаунт: не удалось проверить аккаунт\n  —\n  upd\n");
  EXPECT_EQ(plainBanner({}), head + "  Вход не выполнен\n");
}

}  // namespace
}  // namespace tl::ui
