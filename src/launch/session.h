// Session preparation: every Pi launch, from the terminal or from the
// desktop application, admits the user, resolves what to run, brings the
// managed files Pi loads up to date and returns a plan. It starts nothing.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auth/account_records.h"
#include "base/error.h"
#include "base/http.h"
#include "base/rfc3339.h"
#include "base/text_sink.h"
#include "config/config.h"
#include "launch/child_env.h"

namespace tl::launch {

// What to run.
struct sessionRuntime {
  std::string path{};         // absolute path of the program to start
  std::string entry{};        // a script `path` runs, passed first; may be empty
  std::string privateNode{};  // a private Node whose folder leads the search path
};

struct sessionRequest {
  std::vector<std::string> piArgs{};
  std::function<Result<sessionRuntime>()> resolveRuntime{};
  // The managed provider and web search must be in place, else no launch.
  bool requireManaged = false;
  // Also the compact tool display and its settings.
  bool compactUI = false;
  // Variables set in the child, replacing inherited ones in any letter case.
  std::vector<std::pair<std::string, std::string>> env{};
};

// Outside effects of the preparation.
struct sessionDeps {
  std::function<Result<std::string>()> loadToken{};
  std::function<config::Config()> resolveConfig{};
  std::function<Result<auth::MeResult>(std::string_view token, std::string_view authHost,
                                       const HttpClient& client)>
      authGate{};
  // Opens, while admission is asked, the connections that the launch's
  // later requests go out on; sends nothing. May be empty: skipped.
  std::function<void(std::string_view token, const config::Config& cfg)> preconnect{};
  // Closes them unused when the session is refused. May be empty: skipped.
  std::function<void()> dropPreconnected{};
  std::function<Result<std::string>()> reconcilePi{};
  std::function<Result<std::string>()> writeEmbeddedPi{};
  std::function<Result<void>(bool eligible)> reconcileSearch{};
  std::function<Result<std::string>()> reconcileUI{};  // may be empty: skipped
  std::function<Result<void>()> seedUIDefaults{};      // may be empty: skipped
  std::function<Result<void>()> seedDefaultModel{};
  std::function<TimePoint()> now{};
  // The launcher's own environment (the process's by default).
  std::function<EnvList()> environment{};
};

struct sessionPlan {
  std::string path{};
  std::vector<std::string> args{};
  EnvList env{};
  // Complete lines without their line ends, each "tl: warning: ...".
  std::vector<std::string> warnings{};
};

// The plan, with its warnings valid also when `err` is set.
struct sessionOutcome {
  sessionPlan plan{};
  std::optional<Error> err{};
};

[[nodiscard]] sessionOutcome prepareSession(const sessionRequest& req, const sessionDeps& deps);

// The stored token, the process configuration, authGate, the connection to
// the identity host for the provider list (opened ahead, closed on a
// refusal), the managed file reconcilers and settings seeding, the wall
// clock and the process environment.
sessionDeps defaultSessionDeps();

// The terminal launch's runtime: installs the pinned Pi tree where no
// managed Node tree exists (progress lines to `installOutput`), then the
// managed Node with Pi's script, or else Pi's entry point.
[[nodiscard]] Result<sessionRuntime> resolveCLIPiRuntime(const TextSink& installOutput);

// Marks the admission failures for which the launcher refuses the session
// rather than reporting a malfunction. The marked error has the refusal's
// text and unwraps to it.
struct SessionAccessPayload : ErrorPayload {};
Error sessionAccessError(const Error& refusal);
// The refusal inside the first session access error of the chain, if any.
std::optional<Error> sessionAccessRefusal(const Error& err);

// "tl: warning: " and the message.
std::string sessionWarning(std::string_view message);

}  // namespace tl::launch
