// The launch preflight: the account check and the update check start in the
// background when the welcome gate opens, so the first frame never waits for
// the network; the screen folds their answers in when they arrive.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "auth/account_records.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/http.h"
#include "config/config.h"
#include "launch/diagnostics.h"
#include "launch/one_shot.h"
#include "ui/auth_state.h"

namespace tl::launch {

using ui::AccountMsg;
using ui::AuthState;

// What the admission said: the record when the service was reached, or the
// error.
struct LaunchAuthResult {
  auth::MeResult me{};
  bool reached = false;
  std::optional<Error> err{};
};

struct LaunchPreflightDeps {
  // Its wall time dates the account line.
  Clock clock{};
  std::function<LaunchAuthResult(std::string_view token, std::string_view authHost,
                                 const HttpClient& client)>
      auth{};
  std::function<std::string()> update{};  // the update note, empty when none
  std::function<HttpClient()> newClient{};
  std::shared_ptr<LaunchDiagnostics> diagnostics{};
  // Opens, while the screen is up, the connections a launch will send its
  // requests on after admission; sends nothing. May be empty: skipped.
  std::function<void(std::string_view token)> preconnect{};
};

// The wall clock, authGate, the launch update check, a 5-second client,
// `diagnostics` and the connection to the identity host of `config` for the
// launch's provider list.
LaunchPreflightDeps defaultLaunchPreflightDeps(const config::Config& config,
                                               std::shared_ptr<LaunchDiagnostics> diagnostics);

// authGate's answer in the preflight's shape.
LaunchAuthResult admissionResult(const Result<auth::MeResult>& admitted);

class LaunchPreflight {
 public:
  LaunchPreflight(std::string token, std::string authHost, LaunchPreflightDeps deps);

  // ("", false) until the update check has finished; never blocks.
  std::pair<std::string, bool> updateIfReady() const;
  // (empty, false) until the account check has finished; never blocks.
  std::pair<AccountMsg, bool> accountIfReady() const;
  // Blocks until the account check has finished.
  void waitAccount() const { authDone_.wait(); }

 private:
  friend std::shared_ptr<LaunchPreflight> startLaunchPreflight(std::string, std::string, bool,
                                                               LaunchPreflightDeps);
  void runAccountTask();
  void runUpdateTask();

  const std::string token_;
  const std::string authHost_;
  const LaunchPreflightDeps deps_;
  OneShot authDone_;
  OneShot updateDone_;
  mutable std::shared_mutex mu_;
  LaunchAuthResult authResult_;
  std::string updateNudge_;
};

// Starts the account task (and the update task when `withUpdate`) and
// returns at once. Tasks are never awaited; they end on their own.
std::shared_ptr<LaunchPreflight> startLaunchPreflight(std::string token, std::string authHost,
                                                      bool withUpdate, LaunchPreflightDeps deps);

}  // namespace tl::launch
