#include "auth/access_request_outcome.h"
#include "cli/commands_registry.h"
#include "cli/stream_sinks.h"
#include "config/config.h"

namespace tl::cli {

namespace {

// Every state is a successful answer; only a failed JSON write is an error,
// because the caller then has nothing to read.
Result<void> runAccessRequestCommand(const Invocation& invocation) {
  const config::Config config = config::OSResolve();
  const auth::accessRequestOutcome outcome =
      auth::resolveAccessRequest(invocation.flag("ask"), config);
  if (invocation.flag("json")) return stdoutSink()(auth::accessRequestJSON(outcome));
  std::ignore = stdoutSink()(auth::accessRequestText(outcome));
  return {};
}

}  // namespace

CommandSpec accessRequestCommand() {
  return CommandSpec{
      .name = "access-request",
      .short_description = "Ask an operator for access, or read the state of the ask already filed",
      .long_description =
          "Ask an operator for access, or read the state of the ask already filed.\n\n"
          "Without --ask the state is only read, and reading never creates a request: a\n"
          "desktop that polls the refusal screen must not fill the operator's queue by\n"
          "watching. With --ask the request is filed; pressing the button twice is one ask,\n"
          "and the second answer carries the first submission time.\n\n"
          "An access request is a question, never a grant: it hands out no subscription,\n"
          "no budget and no expiry — those stay an operator path.",
      .flags =
          {
              {"ask",
               "file the request; without this the state is only read and nothing is created"},
              {"json",
               "emit the state as a single JSON object instead of a sentence (for callers with no "
               "terminal, "
               "e.g. the desktop app)"},
          },
      .positionals = Positionals::None,
      .action = runAccessRequestCommand,
  };
}

}  // namespace tl::cli
