/*
 * Turns an account state and incoming key, window size and account messages into menu text, and
 * records what was picked. Messages enter through update, which changes the model; view then
 * builds the text from those fields alone, as a frame or as numbered lines. Texts that come from
 * the services go through safeForTerminal before they are stored or printed. A pick ends in quit,
 * which stores the result before the quit command is returned, so the caller can read it
 * afterwards. The plain banner builds the same account texts from a state without a model.
 */
#include "ui/welcome_model.h"

#include "base/display_width.h"
#include "base/text.h"
#include "base/version.h"
#include "config/defaults.h"
#include "ui/palette.h"
#include "ui/rail_frame.h"
#include "ui/welcome_texts.h"

namespace tl::ui {

namespace {

// An item's label sits after its marker and two blanks.
constexpr std::string_view itemIndent = "   ";

std::string header() {
  return std::string(texts::productName) + "  " + std::string(Version);
}

// The account's identity and summary and the update hint come from the
// services: shown on the screen, never executed there.
AuthState shownOnTerminal(AuthState state) {
  state.identity = safeForTerminal(state.identity);
  state.balance = safeForTerminal(state.balance);
  state.updateNudge = safeForTerminal(state.updateNudge);
  return state;
}

}  // namespace

// The order matters twice: the cursor indexes this list, and the lines view numbers it from 1. The
// first item is what enter picks at the start, so a signed-in user launches and a signed-out one
// logs in.
std::vector<MenuItem> menuItemsFor(bool loggedIn) {
  if (!loggedIn) return {{std::string(texts::itemLogin), RunResult::RunLogin}};
  return {
      {std::string(texts::itemLaunch), RunResult::SpawnPi},
      {std::string(texts::itemTopUp), RunResult::ShowTopUp},
      {std::string(texts::itemDoctor), RunResult::RunDoctor},
      {std::string(texts::itemProfile), RunResult::RunProfile},
  };
}

// A verified identity is returned as it is, even when empty. Unverified, "ann" becomes "ann" plus
// the suffix, and an empty identity gets its own text so the suffix does not stand alone.
std::string identityDisplay(const AuthState& state) {
  if (!state.identityUnverified) return state.identity;
  if (state.identity.empty()) return std::string(texts::unverifiedUnknown);
  return state.identity + std::string(texts::unverifiedSuffix);
}

std::string balanceDisplay(const AuthState& state) {
  return state.balance.empty() ? std::string(texts::balanceUnknown) : state.balance;
}

// `checking` changes the line only while the identity is unverified. With identity "ann" and no
// balance it gives "ann", the separator and the checking text; a known balance takes the place of
// the checking text. With neither known, the checking text stands alone, without a separator.
std::string accountLine(const AuthState& state, bool checking) {
  const std::string separator(texts::partSeparator);
  if (checking && state.identityUnverified) {
    const std::string checkingText(texts::accountChecking);
    if (state.identity.empty()) {
      return state.balance.empty() ? checkingText : checkingText + separator + state.balance;
    }
    return state.identity + separator + (state.balance.empty() ? checkingText : state.balance);
  }
  return identityDisplay(state) + separator + balanceDisplay(state);
}

// Members are initialised in the order the class declares them, not the order written here. The
// items read state_, and checking_ reads updates_ and state_, so those two must stay declared
// first; the parameters have been moved from by then. A signed-out state does not count as being
// checked, even with a command.
WelcomeModel::WelcomeModel(AuthState state, Command updates, ColorMode color,
                           std::string paymentLink, Presentation presentation)
    : state_(shownOnTerminal(std::move(state))),
      items_(menuItemsFor(state_.loggedIn)),
      updates_(std::move(updates)),
      checking_(static_cast<bool>(updates_.run) && state_.loggedIn),
      color_(color),
      paymentLink_(std::move(paymentLink)),
      presentation_(presentation) {}

Command WelcomeModel::init() {
  return updates_;
}

void WelcomeModel::moveCursor(int delta) {
  int count = itemCount();
  if (count == 0) return;
  // Wraps at both ends. The remainder of a negative number is negative in C++, so count is added
  // before the second remainder: from 0 with delta -1 and four items, -1 becomes 3. From 3 with
  // delta 1 the result is 0.
  cursor_ = ((cursor_ + delta) % count + count) % count;
}

Command WelcomeModel::activate() {
  if (items_.empty()) return Command::none();
  RunResult picked = items_[static_cast<size_t>(cursor_)].result;
  // Opening the top-up view leaves chosen_ and result_ untouched, so the caller does not see this
  // as an answer.
  if (picked == RunResult::ShowTopUp) {
    view_ = ViewState::TopUp;
    return Command::none();
  }
  return quit(picked);
}

// chosen_ separates a deliberate Quit from result_'s initial value, which is also Quit. quitting_
// makes the next view empty.
Command WelcomeModel::quit(RunResult result) {
  result_ = result;
  chosen_ = true;
  quitting_ = true;
  return Command::quitProgram();
}

Command WelcomeModel::onKey(const std::string& key) {
  // The top-up view takes whatever key comes, even q or ctrl+c, just to return to the menu;
  // quitting from there needs a second key. The cursor stays where it was.
  if (view_ == ViewState::TopUp) {
    view_ = ViewState::Menu;
    return Command::none();
  }
  if (key == "q" || key == "esc" || key == "ctrl+c") return quit(RunResult::Quit);
  if (key == "enter" || key == "space") return activate();
  if (presentation_ == Presentation::Lines) {
    // A typed item number picks that item.
    if (key.size() == 1 && key[0] >= '1' && key[0] < '1' + itemCount()) {
      // The range check keeps the index inside the list: with four items '1' to '4' pass, and '3'
      // gives index 2. The cursor moves too, so after the top-up view closes, enter picks the same
      // item again.
      cursor_ = key[0] - '1';
      return activate();
    }
    return Command::none();
  }
  if (key == "up" || key == "k") {
    moveCursor(-1);
  } else if (key == "down" || key == "j") {
    moveCursor(1);
  }
  return Command::none();
}

Command WelcomeModel::update(const Message& message) {
  // any_cast on a pointer gives null for another type instead of throwing, so a message of an
  // unknown kind falls through and changes nothing.
  if (const auto* key = std::any_cast<KeyMsg>(&message)) return onKey(key->key);
  if (const auto* size = std::any_cast<WindowSize>(&message)) {
    size_ = *size;
    return Command::none();
  }
  if (const auto* account = std::any_cast<AccountMsg>(&message)) {
    checking_ = false;
    bool wasLoggedIn = state_.loggedIn;
    state_ = shownOnTerminal(withAccount(state_, *account));
    // The list is rebuilt only when the login changed, since an old cursor of 3 would lie outside
    // a one-item menu. Otherwise a late answer leaves the highlight where the user put it.
    if (state_.loggedIn != wasLoggedIn) {
      items_ = menuItemsFor(state_.loggedIn);
      cursor_ = 0;
    }
  }
  return Command::none();
}

std::string WelcomeModel::view() const {
  if (quitting_) return "";
  return presentation_ == Presentation::Lines ? linesView() : screenView();
}

std::string WelcomeModel::screenView() const {
  RailFrame frame(size_);
  const size_t width = frame.textWidth();
  frame.add(RowRole::Header, railTop, TitleStyle, header());
  frame.spacer();
  if (view_ == ViewState::TopUp) {
    frame.add(RowRole::Title, railStatus, InfoTextStyle, texts::topUpTitle);
    frame.addLines(RowRole::Body, railRule, railRule, InfoTextStyle,
                   wrapWords(std::string(texts::topUpPayHere) + paymentLink_, width));
    frame.addLines(RowRole::Hint, railBottom, railRule, HintStyle,
                   wrapWords(texts::topUpReturn, width), true);
    frame.fitHeight();
    return frame.render(RailStyle, color_);
  }
  if (state_.loggedIn) {
    // The separator passed for wrapping is the one accountLine joins its parts with, so the two
    // must stay the same.
    frame.addLines(RowRole::Status, railStatus, railRule, InfoTextStyle,
                   wrapPhrases(accountLine(state_, checking_), texts::partSeparator, width));
  } else {
    frame.addLines(RowRole::Status, railStatus, railRule, WarnStyle,
                   wrapWords(texts::signedOut, width));
  }
  if (!state_.updateNudge.empty()) {
    frame.addLines(RowRole::Note, railStatus, railRule, HintStyle,
                   wrapPhrases(state_.updateNudge, texts::partSeparator, width));
  }
  frame.spacer();
  frame.add(RowRole::Question, railQuestion, InfoTextStyle, texts::question);
  for (size_t i = 0; i < items_.size(); ++i) {
    const bool selected = static_cast<int>(i) == cursor_;
    // Both sizes are unsigned, so a width of 2 minus the indent of 3 would wrap to a huge number.
    // Widths up to 3 give 1 instead; a width of 20 gives 17.
    const size_t labelWidth = width > itemIndent.size() ? width - itemIndent.size() : 1;
    std::vector<std::string> lines = wrapWords(items_[i].label, labelWidth);
    for (size_t j = 0; j < lines.size(); ++j) {
      std::string_view lead = j > 0 ? itemIndent : "";
      // Only the first line of a wrapped label carries the marker; later lines get three blanks,
      // which line up with it as long as the marker is one column wide.
      std::string marker = j == 0 ? std::string(selected ? markerSelected : markerUnselected) + "  "
                                  : std::string(lead);
      lines[j] = marker + lines[j];
    }
    frame.addLines(RowRole::Item, railRule, railRule,
                   selected ? SelectedItemStyle : UnselectedItemStyle, lines);
  }
  frame.spacer();
  frame.addLines(RowRole::Hint, railBottom, railRule, HintStyle,
                 wrapPhrases(texts::keyHint, texts::partSeparator, width), true);
  frame.fitHeight();
  return frame.render(RailStyle, color_);
}

// No colours and no cursor movement: the frame is printed once and stays.
std::string WelcomeModel::linesView() const {
  // Appended piece by piece: GCC 12 at -O3 misreads `"\n" + string&&` (-Wrestrict).
  std::string out = "\n";
  out += header();
  out += "\n\n";
  if (view_ == ViewState::TopUp) {
    out += std::string(texts::topUpTitle) + "\n";
    out += "  " + std::string(texts::topUpPayHere) + paymentLink_ + "\n\n";
    return out + std::string(texts::lineTopUpReturn);
  }
  if (state_.loggedIn) {
    out += "  " + accountLine(state_, checking_) + "\n";
  } else {
    out += "  " + std::string(texts::signedOut) + "\n";
  }
  if (!state_.updateNudge.empty()) out += "  " + state_.updateNudge + "\n";
  out += "\n" + std::string(texts::question) + "\n";
  for (size_t i = 0; i < items_.size(); ++i) {
    // The printed number is the index plus one, which onKey undoes. It accepts a single character,
    // so a menu of more than nine items would need a change there as well.
    out += "  " + std::to_string(i + 1) + "  " + items_[i].label + "\n";
  }
  return out + std::string(texts::linePrompt);
}

std::string plainBanner(const AuthState& given, bool checking) {
  // The caller's state has not been through a model, so its texts are treated here, on a copy.
  const AuthState state = shownOnTerminal(given);
  std::string out = "\n";
  out += std::string(texts::productName) + " " + std::string(Version) +
         std::string(texts::bannerTagline) + std::string(config::kWebDomain) + "\n";
  out += "\n";
  if (state.loggedIn) {
    // `checking` is looked at only when signed in. While it holds for an unverified identity, one
    // line carries both parts; in the other signed-in cases the balance gets its own line.
    if (checking && state.identityUnverified) {
      out += std::string(texts::bannerAccount) + accountLine(state, true) + "\n";
    } else if (state.identityUnverified) {
      out += std::string(texts::bannerAccount) + identityDisplay(state) + "\n";
      out += "  " + balanceDisplay(state) + "\n";
    } else {
      out += std::string(texts::bannerSignedInAs) + state.identity + "\n";
      out += "  " + balanceDisplay(state) + "\n";
    }
  } else {
    out += "  " + std::string(texts::signedOut) + "\n";
  }
  if (!state.updateNudge.empty()) out += "  " + state.updateNudge + "\n";
  return out;
}

}  // namespace tl::ui
