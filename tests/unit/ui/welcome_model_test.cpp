/*
 * Drives the welcome menu's model without a terminal. The tests build a WelcomeModel from an
 * AuthState, feed it window sizes, named keys and account messages through update(), then compare
 * the text of view() and the values of state(), cursor() and result(). Small helpers fix the
 * payment address and the start command, so a test spells out just what it varies. Many frames are
 * compared whole, in plain colour, so a changed label, glyph or blank rail row has to be changed
 * here too. The model keeps what it was told, which makes the order of the calls within a test
 * part of the case.
 */
#include "ui/welcome_model.h"

#include <gtest/gtest.h>

#include "base/display_width.h"
#include "base/version.h"
#include "ui/frame_renderer.h"

namespace tl::ui {
namespace {

// Signed in means a menu of four items, which the cursor and numbering tests count on; signed out
// leaves one.
AuthState signedIn() {
  return AuthState{.loggedIn = true, .identity = "ann@example.com", .balance = "1 000 ₽ · T3"};
}

// With Command::none() no account check is pending, so an unverified account shows at once as one
// that could not be checked.
WelcomeModel plainModel(const AuthState& state) {
  return WelcomeModel(state, Command::none(), ColorMode::Plain, "https://my.example/tl/pay");
}

// Keys go in by name ("down", "ctrl+c"), not as terminal bytes. The returned command is how a test
// sees whether the key ended the menu.
Command press(WelcomeModel& model, const std::string& key) {
  return model.update(KeyMsg{key});
}

// The account line as the service's usual answer makes it: 104 columns.
constexpr std::string_view longBalance =
    "1 234,50 ₽ · PRO · до 31 янв 2027 · лимит использован на 42%, "
    "сброс "
    "через "
    "20 "
    "дней";

AuthState longAccount() {
  return AuthState{
      .loggedIn = true, .identity = "user@example.test", .balance = std::string(longBalance)};
}

// view() takes no size, so the size has to go in as a message first, as it would when a window
// changes.
std::string viewAt(WelcomeModel& model, WindowSize size) {
  model.update(size);
  return model.view();
}

// Expects each line to end in a line feed, the last one included, as the model's frames do:
// "a\nb\n" gives "a" and "b", with no empty string after the last feed. An empty frame gives no
// lines.
std::vector<std::string> linesOf(const std::string& frame) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < frame.size();) {
    size_t end = frame.find('\n', start);
    lines.push_back(frame.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Passing this in place of Command::none() is what puts a signed-in model into its checking state.
// It yields no message, so the check ends only when a test sends an AccountMsg itself.
Command never() {
  return Command::background([]() -> std::optional<Message> { return std::nullopt; });
}

// No window size is sent first, so this is the frame's unwrapped form with all its blank rail
// rows. The update hint gets a row of its own under the account.
TEST(WelcomeModelTest, SignedInFrame) {
  auto state = signedIn();
  state.updateNudge = "Доступна новая версия";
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
  // The dash stands where the balance would be. An identity that is known but not confirmed is
  // still shown, marked as the last known one.
  const Case cases[] = {
      {{.loggedIn = true, .identityUnverified = true}, "◇  не удалось проверить аккаунт · —\n"},
      {{.loggedIn = true, .identity = "u-1", .identityUnverified = true},
       "◇  u-1 (последний известный; сейчас не проверен) · —\n"},
      {{.loggedIn = false}, "◇  Вход не выполнен\n"},
  };
  for (const auto& c : cases) {
    EXPECT_NE(plainModel(c.state).view().find(c.line), std::string::npos) << c.line;
  }
  auto out = plainModel({.loggedIn = false});
  EXPECT_NE(out.view().find("│  ●  Войти\n"), std::string::npos);
  EXPECT_EQ(out.itemCount(), 1);
}

TEST(WelcomeModelTest, NothingIsSaidToHaveFailedWhileTheCheckRuns) {
  const AuthState unverified{.loggedIn = true, .identityUnverified = true};
  WelcomeModel model(unverified, never(), ColorMode::Plain, "");
  EXPECT_TRUE(model.accountChecking());
  EXPECT_NE(model.view().find("◇  проверяем аккаунт…\n"), std::string::npos) << model.view();
  EXPECT_EQ(model.view().find("не удалось"), std::string::npos);
  // The check ended without an answer: now it has failed.
  model.update(AccountMsg{});
  EXPECT_FALSE(model.accountChecking());
  EXPECT_NE(model.view().find("◇  не удалось проверить аккаунт · —\n"), std::string::npos);

  // The second argument says that a check is running. It replaces the "last known" remark and the
  // dash, while the identity stays in front.
  EXPECT_EQ(accountLine({.loggedIn = true, .identity = "u-1", .identityUnverified = true}, true),
            "u-1 · проверяем аккаунт…");
  // The banner is built from the state without a model, so it has to be told separately that the
  // check still runs.
  EXPECT_EQ(plainBanner(unverified, true).find("не удалось"), std::string::npos);
  EXPECT_NE(plainBanner(unverified, true).find("  Аккаунт: проверяем аккаунт…\n"),
            std::string::npos);
  // Signed out, there is nothing to check.
  EXPECT_FALSE(WelcomeModel({}, never(), ColorMode::Plain, "").accountChecking());
}

// The long account line wraps onto the rail at its separators; the frame
// ends at the key hint with no line feed after it, so it fits the rows.
TEST(WelcomeModelTest, LongAccountLineWrapsOntoTheRail) {
  // The account is split at its " · " separators, and the separator at a break is dropped. At 80
  // columns the parts up to the date take 56 columns with the rail; the last part would bring the
  // row to 104, so it moves down. At 40 columns the row ending in "PRO" is 39 wide and just fits.
  // The last part is too long for one row there and breaks at spaces: "через" would make its first
  // row 40 wide, reaching the last column.
  WelcomeModel model(longAccount(), Command::none(), ColorMode::Plain, "https://my.example/tl/pay");
  const std::string v(Version);
  EXPECT_EQ(viewAt(model, {.columns = 80, .rows = 24}),
            "┌  tarnline  " + v +
                "\n"
                "│\n"
                "◇  user@example.test · 1 234,50 ₽ · PRO · до 31 янв 2027\n"
                "│  лимит использован на 42%, сброс через 20 дней\n"
                "│\n"
                "◆  Что дальше?\n"
                "│  ●  Запустить\n"
                "│  ○  Пополнить\n"
                "│  ○  Проверить установку\n"
                "│  ○  Открыть профиль\n"
                "│\n"
                "└  ↑/↓ · enter · q — выход\n");
  // Twelve rows: blank rail rows give way first.
  EXPECT_EQ(viewAt(model, {.columns = 40, .rows = 12}),
            "┌  tarnline  " + v +
                "\n"
                "◇  user@example.test · 1 234,50 ₽ · PRO\n"
                "│  до 31 янв 2027\n"
                "│  лимит использован на 42%, сброс\n"
                "│  через 20 дней\n"
                "◆  Что дальше?\n"
                "│  ●  Запустить\n"
                "│  ○  Пополнить\n"
                "│  ○  Проверить установку\n"
                "│  ○  Открыть профиль\n"
                "│\n"
                "└  ↑/↓ · enter · q — выход\n");
  // The second item opens the payment view, and the size sent next applies to that view.
  press(model, "down");
  press(model, "enter");
  // Label and address on one row would take 3 + 15 + 1 + 25 = 44 columns and touch the last one,
  // so the address gets its own row, unbroken.
  EXPECT_EQ(viewAt(model, {.columns = 44, .rows = 24}),
            "┌  tarnline  " + v +
                "\n│\n"
                "◇  Пополнить баланс\n"
                "│  Оплатить здесь:\n"
                "│  https://my.example/tl/pay\n"
                "└  Нажмите любую клавишу, чтобы вернуться\n");
}

// Whatever the window, no row reaches the last column, the frame is no
// taller than the window, and the menu and the key hint are there.
TEST(WelcomeModelTest, FrameFitsEveryWindow) {
  // The sizes run from wider than the frame ever gets down to one too low for the header and blank
  // rows.
  const WindowSize sizes[] = {{200, 50}, {80, 24}, {60, 20}, {44, 24},
                              {40, 12},  {40, 9},  {30, 8},  {24, 7}};
  for (bool topUp : {false, true}) {
    for (WindowSize size : sizes) {
      auto state = longAccount();
      state.updateNudge = "Доступна версия v9.9.9 — обновите: tl update";
      WelcomeModel model(state, Command::none(), ColorMode::TrueColor, "https://my.example/tl/pay");
      if (topUp) {
        press(model, "down");
        press(model, "enter");
      }
      const std::string frame = viewAt(model, size);
      const auto lines = linesOf(frame);
      const std::string where = std::to_string(size.columns) + "x" + std::to_string(size.rows);
      EXPECT_LE(lines.size(), static_cast<size_t>(size.rows)) << where << "\n" << frame;
      for (const auto& line : lines) {
        // visibleWidth() leaves out the colour sequences that TrueColor adds, so only shown
        // columns count. The cap of 80 keeps rows to 79 columns even in the window of 200.
        EXPECT_LT(visibleWidth(line), static_cast<size_t>(std::min(size.columns, 80)))
            << where << ": " << line;
      }
      // The key hint is the last row, so finding its corner there shows that shortening took rows
      // from elsewhere.
      EXPECT_NE(lines.back().find("└"), std::string::npos) << where;
      if (!topUp) {
        for (std::string_view item : {"Запустить", "Пополнить", "Открыть"}) {
          EXPECT_NE(frame.find(item), std::string::npos) << where << ": " << item;
        }
      }
      // The header is demanded only from twelve rows up; in lower windows it may give way to the
      // menu.
      if (size.rows >= 12) {
        EXPECT_NE(frame.find("tarnline"), std::string::npos) << where;
      }
    }
  }
}

TEST(WelcomeModelTest, LinesPresentationNumbersTheItems) {
  auto state = signedIn();
  WelcomeModel model(state, Command::none(), ColorMode::Plain, "https://my.example/tl/pay",
                     Presentation::Lines);
  EXPECT_EQ(model.view(), "\ntarnline  " + std::string(Version) +
                              "\n\n"
                              "  ann@example.com · 1 000 ₽ · T3\n"
                              "\n"
                              "Что дальше?\n"
                              "  1  Запустить\n"
                              "  2  Пополнить\n"
                              "  3  Проверить установку\n"
                              "  4  Открыть профиль\n"
                              "Введите номер и нажмите Enter (q — выход): ");
  // Arrows mean nothing here; an out-of-range number neither.
  press(model, "down");
  // The menu has four items, so 5 is the first number out of range.
  press(model, "5");
  EXPECT_FALSE(model.chosen());
  // A number chooses at once, with no Enter message after it, and the payment item opens its view
  // without ending the menu.
  press(model, "2");
  EXPECT_EQ(model.currentView(), ViewState::TopUp);
  EXPECT_NE(model.view().find("  Оплатить здесь: https://my.example/tl/pay\n"), std::string::npos);
  // Any key in the payment view only goes back. Without this press the "3" would be used up by the
  // return and choose nothing.
  press(model, "enter");
  EXPECT_EQ(press(model, "3").quit, true);
  EXPECT_EQ(model.result(), RunResult::RunDoctor);
}

TEST(WelcomeModelTest, PaletteAppliesWhenColoured) {
  WelcomeModel model(signedIn(), Command::none(), ColorMode::TrueColor, "");
  std::string v = model.view();
  // The search is for exact bytes: colour components are padded to three digits (058), and bold
  // comes before the colour on the selected item.
  EXPECT_NE(v.find("\x1b[38;2;124;058;237m┌"), std::string::npos) << v;
  EXPECT_NE(v.find("\x1b[1m\x1b[38;2;124;058;237m●  Запустить"), std::string::npos) << v;
  EXPECT_NE(v.find("\x1b[38;2;107;114;128m○  Пополнить"), std::string::npos) << v;
}

// With four items the cursor goes 0, up to 3, "j" round to 0, down twice to 2, and "k" back to 1.
// Keys with no meaning leave it there.
TEST(WelcomeModelTest, CursorWrapsBothWays) {
  auto model = plainModel(signedIn());
  press(model, "up");
  EXPECT_EQ(model.cursor(), 3);
  press(model, "j");
  EXPECT_EQ(model.cursor(), 0);
  press(model, "down");
  press(model, "down");
  press(model, "k");
  EXPECT_EQ(model.cursor(), 1);
  press(model, "x");
  press(model, "left");
  EXPECT_EQ(model.cursor(), 1);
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
    auto model = plainModel({.loggedIn = c.loggedIn});
    Command last;
    // Only the last key's command matters; the keys before it just move the cursor.
    for (const auto& key : c.keys) last = press(model, key);
    EXPECT_TRUE(last.quit);
    EXPECT_TRUE(model.chosen());
    EXPECT_EQ(model.result(), c.want);
    // Once a choice is made the frame is empty, which is what makes FrameRenderer erase the rows
    // it drew last.
    EXPECT_EQ(model.view(), "");
  }
}

TEST(WelcomeModelTest, TopUpViewReturnsOnAnyKey) {
  auto model = plainModel(signedIn());
  press(model, "down");
  EXPECT_FALSE(press(model, "enter").quit);
  EXPECT_EQ(model.currentView(), ViewState::TopUp);
  EXPECT_EQ(model.view(), "┌  tarnline  " + std::string(Version) +
                              "\n│\n"
                              "◇  Пополнить баланс\n"
                              "│  Оплатить здесь: https://my.example/tl/pay\n"
                              "└  Нажмите любую клавишу, чтобы вернуться\n");
  // Even ctrl+c only returns here, although it quits from the menu. The cursor stays on the
  // payment item.
  EXPECT_FALSE(press(model, "ctrl+c").quit);
  EXPECT_EQ(model.currentView(), ViewState::Menu);
  EXPECT_EQ(model.cursor(), 1);
  EXPECT_FALSE(model.chosen());
}

TEST(WelcomeModelTest, AccountMessagesFoldIn) {
  auto model = plainModel({.loggedIn = true, .identityUnverified = true, .updateNudge = "n"});
  model.update(AccountMsg{.identity = "ann@example.com", .balance = "5 ₽"});
  // An answer with an identity also clears the unverified mark, while the update hint, which the
  // message does not carry, survives.
  EXPECT_EQ(model.state(), (AuthState{.loggedIn = true,
                                      .identity = "ann@example.com",
                                      .updateNudge = "n",
                                      .balance = "5 ₽"}));
  // An empty answer must not wipe out what an earlier one brought.
  model.update(AccountMsg{});
  EXPECT_EQ(model.state().balance, "5 ₽");

  // Puts the cursor on item 2, so that the menu shrinking to one item has to bring it back to 0.
  press(model, "down");
  press(model, "down");
  // Signing out wins over the identity in the same message: "x" is dropped together with the old
  // identity and balance.
  model.update(AccountMsg{.identity = "x", .signedOut = true});
  EXPECT_EQ(model.state(), (AuthState{.updateNudge = "n"}));
  EXPECT_EQ(model.cursor(), 0);
  EXPECT_EQ(model.itemCount(), 1);
  EXPECT_NE(model.view().find("◇  Вход не выполнен\n"), std::string::npos);

  // A message never signs the user in.
  model.update(AccountMsg{.identity = "back"});
  EXPECT_FALSE(model.state().loggedIn);
  EXPECT_EQ(model.itemCount(), 1);
}

TEST(WelcomeModelTest, PlainBanner) {
  std::string head =
      "\ntarnline " + std::string(Version) + " — консоль подписки — tarnline.app\n\n";
  EXPECT_EQ(plainBanner(signedIn()),
            head + "  Вы вошли как ann@example.com\n  1 000 ₽ · T3\n");
  EXPECT_EQ(plainBanner({.loggedIn = true, .identityUnverified = true, .updateNudge = "upd"}),
            head + "  Аккаунт: не удалось проверить аккаунт\n  —\n  upd\n");
  EXPECT_EQ(plainBanner({}), head + "  Вход не выполнен\n");
}

// The identity, the summary and the update hint come from the services:
// their control characters reach the screen as stand-ins, in every view.
TEST(WelcomeModelTest, ServiceTextIsShownNotExecuted) {
  const std::string x = "\uFFFD";
  auto model = plainModel(
      {.loggedIn = true, .identityUnverified = true, .updateNudge = "update\x1b]0;t\x07"});
  model.update(AccountMsg{.identity = "ann\x1b[2J\r\nfake", .balance = "5 \xe2\x82\xbd\x9b"});
  EXPECT_EQ(model.state().identity, "ann" + x + "[2J" + x + x + "fake");
  EXPECT_EQ(model.state().balance, "5 ₽" + x);
  EXPECT_EQ(model.state().updateNudge, "update" + x + "]0;t" + x);
  // Plain mode adds no escape sequences of its own, so an escape byte here could only come from
  // the service text.
  EXPECT_EQ(model.view().find('\x1b'), std::string::npos);
  // The banner takes the state directly, past the model's constructor and update(), so its
  // cleaning is checked separately.
  const std::string banner =
      plainBanner({.loggedIn = true, .identity = "ann\x1b[2J", .updateNudge = "u\r"});
  EXPECT_NE(banner.find("  Вы вошли как ann" + x + "[2J\n"), std::string::npos) << banner;
  EXPECT_NE(banner.find("  u" + x + "\n"), std::string::npos) << banner;
}

}  // namespace
}  // namespace tl::ui
