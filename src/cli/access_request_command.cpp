#include "auth/access_request_outcome.h"
#include "cli/command_actions.h"
#include "cli/plain_http_warnings.h"
#include "cli/stream_sinks.h"
#include "config/config.h"

namespace tl::cli {

// Every state is a successful answer; only a failed JSON write is an error,
// because the caller then has nothing to read.
Result<void> runAccessRequest(const Invocation& invocation) {
  const config::Config& config = invocation.config;
  warnOfPlainHttpForStoredToken(config, {config::TokenDestination::AccountService});
  const auth::AccessRequestOutcome outcome =
      auth::resolveAccessRequest(invocation.flag("ask"), config);
  if (invocation.flag("json")) return stdoutSink()(auth::accessRequestJSON(outcome));
  std::ignore = stdoutSink()(auth::accessRequestText(outcome));
  return {};
}

}  // namespace tl::cli
