// The title screen: product and version, who is signed in with the balance
// summary, the update hint, and a menu moved with the arrow keys.
#pragma once

#include <string>
#include <vector>

#include "base/style.h"
#include "ui/auth_state.h"
#include "ui/program.h"

namespace tl::ui {

// The screen's answer.
enum class RunResult {
  SpawnPi = 0,
  RunLogin = 1,
  RunDoctor = 2,
  Quit = 3,
  ShowTopUp = 4,  // handled inside the screen, never returned
  RunProfile = 5,
};

struct MenuItem {
  std::string label;
  RunResult result;
  friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

std::vector<MenuItem> menuItemsFor(bool loggedIn);

enum class ViewState { Menu = 0, TopUp = 1 };

// Screen: a frame drawn in place, fitted to the window. Lines: for terminals
// without cursor movement, a numbered menu answered by a typed line.
enum class Presentation { Screen, Lines };

// "<identity> (последний известный; сейчас не проверен)" and the like.
std::string identityDisplay(const AuthState& state);
// The balance text, or "—" while unknown.
std::string balanceDisplay(const AuthState& state);
// The signed-in status line. While the account check is still running
// (`checking`), nothing is said to have failed: "проверяем аккаунт…".
std::string accountLine(const AuthState& state, bool checking);

class WelcomeModel : public Model {
 public:
  // `updates` is the late account command (empty: none); while it has not
  // answered, the account counts as being checked. `paymentLink` is shown
  // in the top-up view.
  WelcomeModel(AuthState state, Command updates, ColorMode color, std::string paymentLink,
               Presentation presentation = Presentation::Screen);

  Command init() override;
  Command update(const Message& message) override;
  std::string view() const override;

  void moveCursor(int delta);
  // Picks the highlighted item; quits unless it opens the top-up view.
  Command activate();

  int cursor() const { return cursor_; }
  int itemCount() const { return static_cast<int>(items_.size()); }
  bool chosen() const { return chosen_; }
  RunResult result() const { return result_; }
  ViewState currentView() const { return view_; }
  const AuthState& state() const { return state_; }
  bool accountChecking() const { return checking_; }

 private:
  Command onKey(const std::string& key);
  Command quit(RunResult result);
  std::string screenView() const;
  std::string linesView() const;

  AuthState state_;
  std::vector<MenuItem> items_;
  int cursor_ = 0;
  ViewState view_ = ViewState::Menu;
  RunResult result_ = RunResult::Quit;
  bool chosen_ = false;
  bool quitting_ = false;
  Command updates_;
  bool checking_ = false;
  ColorMode color_;
  std::string paymentLink_;
  Presentation presentation_;
  WindowSize size_{};
};

// The text shown when no terminal program can run: no colours. `checking`
// as for accountLine.
std::string plainBanner(const AuthState& state, bool checking = false);

}  // namespace tl::ui
