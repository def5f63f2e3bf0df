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
#include "base/clock.h"
#include "base/error.h"
#include "base/http.h"
#include "base/text_sink.h"
#include "config/config.h"
#include "launch/child_env.h"
#include "launch/launch_context.h"

namespace tl::launch {

// What to run.
struct SessionRuntime {
  std::string path{};         // absolute path of the program to start
  std::string entry{};        // a script `path` runs, passed first; may be empty
  std::string privateNode{};  // a private Node whose folder leads the search path
  // The managed Node as the runtime's own resolution found it (empty: the
  // machine has none), so that the web-search install need not look again;
  // unset where the runtime was not resolved here (the desktop's own).
  std::optional<std::string> managedNode{};
};

struct SessionRequest {
  std::vector<std::string> piArgs{};
  std::function<Result<SessionRuntime>()> resolveRuntime{};
  // The managed provider and web search must be in place, else no launch.
  bool requireManaged = false;
  // Also the compact tool display and its settings.
  bool compactUI = false;
  // Variables set in the child, replacing inherited ones in any letter case.
  std::vector<std::pair<std::string, std::string>> env{};
};

// Outside effects of the preparation, for the terminal launch and the
// desktop's alike.
struct SessionDeps {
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
  std::function<Result<void>(bool eligible, const SessionRuntime& runtime)> reconcileSearch{};
  std::function<Result<std::string>()> reconcileUI{};  // may be empty: skipped
  std::function<Result<void>()> seedUIDefaults{};      // may be empty: skipped
  std::function<Result<void>()> seedDefaultModel{};
  Clock clock{};  // its wall time dates the launch notice
  // The launcher's own environment (the process's by default).
  std::function<EnvList()> environment{};
};

struct SessionPlan {
  std::string path{};
  std::vector<std::string> args{};
  EnvList env{};
  // Complete lines without their line ends, each "tl: warning: ...".
  std::vector<std::string> warnings{};
};

// The plan, with its warnings valid also when `err` is set.
struct SessionOutcome {
  SessionPlan plan{};
  std::optional<Error> err{};
};

// Admits the launch's token under its configuration, then prepares.
[[nodiscard]] SessionOutcome prepareSession(const LaunchContext& launch, const SessionRequest& req,
                                            const SessionDeps& deps);

// authGate, the connection to the identity host for the provider list
// (opened ahead, closed on a refusal), the managed file reconcilers as the
// launch's configuration switches them and settings seeding from the
// account's catalog, the wall clock and the process environment. Each
// web-search install says so on the launch's progress sink first.
SessionDeps defaultSessionDeps(const LaunchContext& launch);

// The terminal launch's runtime, as runtime::resolvePiProgram decides it
// under the launch's configuration, with its install lines on the launch's
// progress sink.
[[nodiscard]] Result<SessionRuntime> resolveTerminalPiRuntime(const LaunchContext& launch);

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
