#include "ui/welcome_model.h"

#include "base/version.h"
#include "config/defaults.h"
#include "ui/palette.h"
#include "ui/welcome_texts.h"

namespace tl::ui {

std::vector<menuItem> menuItemsFor(bool loggedIn) {
  if (!loggedIn) return {{std::string(texts::itemLogin), RunResult::RunLogin}};
  return {
      {std::string(texts::itemLaunch), RunResult::SpawnPi},
      {std::string(texts::itemTopUp), RunResult::ShowTopUp},
      {std::string(texts::itemDoctor), RunResult::RunDoctor},
      {std::string(texts::itemProfile), RunResult::RunProfile},
  };
}

std::string identityDisplay(const AuthState& state) {
  if (!state.IdentityUnverified) return state.Identity;
  if (state.Identity.empty()) return std::string(texts::unverifiedUnknown);
  return state.Identity + std::string(texts::unverifiedSuffix);
}

std::string balanceDisplay(const AuthState& state) {
  return state.Balance.empty() ? std::string(texts::balanceUnknown) : state.Balance;
}

WelcomeModel::WelcomeModel(AuthState state, Command updates, ColorMode color,
                           std::string paymentLink)
    : state_(std::move(state)),
      items_(menuItemsFor(state_.LoggedIn)),
      updates_(std::move(updates)),
      color_(color),
      paymentLink_(std::move(paymentLink)) {}

Command WelcomeModel::init() {
  return updates_;
}

void WelcomeModel::MoveCursor(int delta) {
  int count = ItemCount();
  if (count == 0) return;
  cursor_ = ((cursor_ + delta) % count + count) % count;
}

Command WelcomeModel::Activate() {
  if (items_.empty()) return Command::none();
  RunResult picked = items_[static_cast<size_t>(cursor_)].result;
  if (picked == RunResult::ShowTopUp) {
    view_ = viewState::topUpView;
    return Command::none();
  }
  result_ = picked;
  chosen_ = true;
  quitting_ = true;
  return Command::quitProgram();
}

Command WelcomeModel::onKey(const std::string& key) {
  if (view_ == viewState::topUpView) {
    view_ = viewState::menuView;
    return Command::none();
  }
  if (key == "up" || key == "k") {
    MoveCursor(-1);
  } else if (key == "down" || key == "j") {
    MoveCursor(1);
  } else if (key == "enter" || key == "space") {
    return Activate();
  } else if (key == "q" || key == "esc" || key == "ctrl+c") {
    result_ = RunResult::Quit;
    chosen_ = true;
    quitting_ = true;
    return Command::quitProgram();
  }
  return Command::none();
}

Command WelcomeModel::update(const Message& message) {
  if (const auto* key = std::any_cast<KeyMsg>(&message)) return onKey(key->key);
  if (const auto* account = std::any_cast<AccountMsg>(&message)) {
    bool was_logged_in = state_.LoggedIn;
    state_ = WithAccount(state_, *account);
    if (state_.LoggedIn != was_logged_in) {
      items_ = menuItemsFor(state_.LoggedIn);
      cursor_ = 0;
    }
  }
  return Command::none();
}

std::string WelcomeModel::styled(const TextStyle& style, std::string_view text) const {
  return render(style, text, color_);
}

std::string WelcomeModel::railLine(std::string_view glyph, const std::string& text) const {
  std::string line = styled(RailStyle, glyph);
  if (!text.empty()) line += "  " + text;
  return line + "\n";
}

std::string WelcomeModel::view() const {
  if (quitting_) return "";
  std::string out;
  out += railLine(railTop,
                  styled(TitleStyle, texts::productName) + "  " + styled(TitleStyle, Version));
  out += railLine(railRule);
  if (view_ == viewState::topUpView) {
    out += railLine(railStatus, styled(InfoTextStyle, texts::topUpTitle));
    out +=
        railLine(railRule, styled(InfoTextStyle, std::string(texts::topUpPayHere) + paymentLink_));
    out += railLine(railBottom, styled(HintStyle, texts::topUpReturn));
    return out;
  }
  if (state_.LoggedIn) {
    out += railLine(railStatus, styled(InfoTextStyle, identityDisplay(state_) +
                                                          std::string(texts::partSeparator) +
                                                          balanceDisplay(state_)));
  } else {
    out += railLine(railStatus, styled(WarnStyle, texts::signedOut));
  }
  if (!state_.UpdateNudge.empty())
    out += railLine(railStatus, styled(HintStyle, state_.UpdateNudge));
  out += railLine(railRule);
  out += railLine(railQuestion, styled(InfoTextStyle, texts::question));
  for (size_t i = 0; i < items_.size(); ++i) {
    bool selected = static_cast<int>(i) == cursor_;
    std::string text =
        std::string(selected ? markerSelected : markerUnselected) + "  " + items_[i].label;
    out += railLine(railRule, styled(selected ? SelectedItemStyle : UnselectedItemStyle, text));
  }
  out += railLine(railRule);
  out += railLine(railBottom, styled(HintStyle, texts::keyHint));
  return out;
}

std::string plainBanner(const AuthState& state) {
  std::string out = "\n";
  out += std::string(texts::productName) + " " + std::string(Version) +
         std::string(texts::bannerTagline) + std::string(defaults::kWebDomain) + "\n";
  out += "\n";
  if (state.LoggedIn) {
    if (state.IdentityUnverified) {
      out += std::string(texts::bannerAccount) + identityDisplay(state) + "\n";
    } else {
      out += std::string(texts::bannerSignedInAs) + state.Identity + "\n";
    }
    out += "  " + balanceDisplay(state) + "\n";
  } else {
    out += "  " + std::string(texts::signedOut) + "\n";
  }
  if (!state.UpdateNudge.empty()) out += "  " + state.UpdateNudge + "\n";
  return out;
}

}  // namespace tl::ui
