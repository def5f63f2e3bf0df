/*
 * Connects the welcome screen to the preflight's account answer, the launch diagnostics and the
 * profile page. An account answer that is ready changes the state at once; otherwise a background
 * command waits for it and delivers it as a message.
 */
#include "launch/welcome_launch.h"

#include <atomic>

#include "auth/account_client.h"
#include "base/text.h"
#include "config/defaults.h"
#include "ui/account_texts.h"

namespace tl::launch {

namespace {

constexpr std::string_view profileSignInPath = "/api/profile/ml?ml=";

}  // namespace

std::pair<AuthState, ui::Command> welcomeBalance(
    const AuthState& state, const std::shared_ptr<LaunchPreflight>& preflight) {
  if (!preflight || !state.loggedIn) return {state, ui::Command::none()};
  auto [msg, ready] = preflight->accountIfReady();
  if (ready) return {ui::withAccount(state, msg), ui::Command::none()};
  // The command's copy of the pointer keeps the preflight alive while it waits. After the wait the
  // second read finds the answer ready, so its flag is ignored.
  return {state, ui::Command::background([preflight]() -> std::optional<ui::Message> {
            preflight->waitAccount();
            // Delivered even when empty: the screen then stops saying that
            // the account is being checked.
            auto [late, ignored] = preflight->accountIfReady();
            return late;
          })};
}

TextSink firstRenderDiagnosticWriter(TextSink out, std::shared_ptr<LaunchDiagnostics> diagnostics) {
  // The flag is shared, so copies of the returned sink still record one first render between them.
  auto first = std::make_shared<std::atomic<bool>>(true);
  return [out = std::move(out), diagnostics = std::move(diagnostics),
          first](std::string_view text) -> Result<void> {
    // `exchange` gives true to a single caller even when writes race. The record is made before
    // the write, whether or not that write succeeds.
    if (first->exchange(false)) {
      recordLaunch(diagnostics, phaseFirstRender, outcomeComplete, sourceLocal);
    }
    return out(text);
  };
}

void openProfile(std::string_view authHost, std::string_view token, const HttpClient& client,
                 const std::function<void(const std::string& url)>& open) {
  std::string_view trimmed = trimSpace(token);
  if (!trimmed.empty()) {
    auto session = auth::MintWebSession(authHost, trimmed, client);
    if (session) {
      open(std::string(config::kProfileSiteURL) + std::string(profileSignInPath) +
           queryEscape(session->token));
      return;
    }
  }
  // Reached with a blank token or when no web session could be minted, so `open` is called once on
  // either path.
  open(ui::profilePageURL());
}

}  // namespace tl::launch
