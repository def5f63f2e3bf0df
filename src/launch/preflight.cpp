/*
 * Runs the launch's account check and update check on detached threads that share one
 * LaunchPreflight. Each task calls its dependency without holding the lock, stores the answer
 * under `mu_`, records its phase and only then signals its one-shot. The IfReady readers test that
 * one-shot first and copy the answer under a shared lock, so they see either nothing or a finished
 * result.
 */
#include "launch/preflight.h"

#include <thread>

#include "auth/account_client.h"
#include "auth/credential_store.h"
#include "base/text.h"
#include "config/config.h"
#include "launch/admission.h"
#include "runtime/update_check.h"
#include "ui/account_texts.h"

namespace tl::launch {

LaunchAuthResult admissionResult(const Result<auth::MeResult>& admitted) {
  if (admitted) return {.me = *admitted, .reached = true, .err = std::nullopt};
  return {.me = {}, .reached = false, .err = admitted.error()};
}

LaunchPreflightDeps defaultLaunchPreflightDeps(const config::Config& config,
                                               std::shared_ptr<LaunchDiagnostics> diagnostics) {
  // The closures copy what they need out of `config`, because they run later, partly on detached
  // threads, when the reference may no longer be valid.
  return {
      .clock = {},
      .auth =
          [](std::string_view token, std::string_view authHost, const HttpClient& client) {
            return admissionResult(authGate(token, authHost, client));
          },
      .update = [home = config.launcher, window = config.updateCheckTTL,
                 http =
                     config.system.http] { return runtime::launchUpdateCheck(home, window, http); },
      .newClient = [http = config.system.http] { return HttpClient(http, authProbeTimeout); },
      .diagnostics = std::move(diagnostics),
      .preconnect =
          [authHost = config.authHost, http = config.system.http](std::string_view token) {
            auth::preconnectProviders(authHost, token, HttpClient(http));
          },
  };
}

LaunchPreflight::LaunchPreflight(std::string token, std::string authHost, LaunchPreflightDeps deps)
    : token_(std::move(token)), authHost_(std::move(authHost)), deps_(std::move(deps)) {}

void LaunchPreflight::runAccountTask() {
  HttpClient client = deps_.newClient();
  LaunchAuthResult result = deps_.auth(token_, authHost_, client);
  // Both labels are taken before `result` is moved away below. An answer without an error that did
  // not reach the service still counts as complete, but its source is transient.
  std::string_view outcome = result.err ? outcomeRejected : outcomeComplete;
  std::string_view source = result.err       ? sourceRejected
                            : result.reached ? sourceFresh
                                             : sourceTransient;
  {
    std::unique_lock lock(mu_);
    authResult_ = std::move(result);
  }
  recordLaunch(deps_.diagnostics, phaseAuthComplete, outcome, source);
  // Signalled last: a reader that finds the one-shot ready must also find `authResult_` stored.
  authDone_.signal();
}

void LaunchPreflight::runUpdateTask() {
  std::string note = deps_.update();
  {
    std::unique_lock lock(mu_);
    updateNudge_ = std::move(note);
  }
  recordLaunch(deps_.diagnostics, phaseUpdateComplete, outcomeComplete, sourceFresh);
  updateDone_.signal();
}

std::pair<std::string, bool> LaunchPreflight::updateIfReady() const {
  // The flag separates "still running" from "finished without a note", which returns an empty
  // string and true.
  if (!updateDone_.ready()) return {"", false};
  std::shared_lock lock(mu_);
  return {updateNudge_, true};
}

std::pair<AccountMsg, bool> LaunchPreflight::accountIfReady() const {
  if (!authDone_.ready()) return {AccountMsg{}, false};
  std::shared_lock lock(mu_);
  const auto& result = authResult_;
  // Only the not-logged-in error signs the user out. Any other error, or an unreached service,
  // gives an empty message with true: the check is over, but there is nothing to show.
  if (result.err && result.err->is(auth::ErrNotLoggedIn())) {
    return {AccountMsg{.signedOut = true}, true};
  }
  if (result.err || !result.reached) return {AccountMsg{}, true};
  const auth::MeResult& me = result.me;
  return {AccountMsg{.identity = me.email.empty() ? me.userID : me.email,
                     .balance = ui::formatAccount(me, deps_.clock.wall()),
                     .signedOut = false},
          true};
}

std::shared_ptr<LaunchPreflight> startLaunchPreflight(std::string token, std::string authHost,
                                                      bool withUpdate, LaunchPreflightDeps deps) {
  auto preflight =
      std::make_shared<LaunchPreflight>(std::move(token), std::move(authHost), std::move(deps));
  // The thread's own shared pointer keeps the object alive until the task ends, even if the caller
  // drops its copy first.
  std::thread([preflight] { preflight->runAccountTask(); }).detach();
  // Runs on the caller's thread once the account task has started; a blank token has no connection
  // to prepare.
  if (preflight->deps_.preconnect && !trimSpace(preflight->token_).empty()) {
    preflight->deps_.preconnect(preflight->token_);
  }
  if (withUpdate) {
    std::thread([preflight] { preflight->runUpdateTask(); }).detach();
  } else {
    // With no update task, the phase is still recorded and signalled here, so `updateIfReady`
    // answers ("", true) instead of looking unfinished for good.
    recordLaunch(preflight->deps_.diagnostics, phaseUpdateComplete, outcomeComplete, sourceLocal);
    preflight->updateDone_.signal();
  }
  return preflight;
}

}  // namespace tl::launch
