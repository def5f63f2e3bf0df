#include <cstdio>

#include "base/json.h"
#include "cli/command_actions.h"
#include "piconfig/bootstrap.h"

namespace tl::cli {

// Answers the managed provider extension inside Pi with one JSON line. The
// line carries the session token, so it goes to standard output only, and
// nothing at all is written there on failure.
Result<void> runPiBootstrap(const Invocation& invocation) {
  const piconfig::PiBootstrap document = TL_TRY(piconfig::fetchPiBootstrap(invocation.config));
  const std::string line = dumpHtmlSafe(piconfig::toJson(document)) + "\n";
  if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0) {
    return fail("write Pi bootstrap document");
  }
  return {};
}

}  // namespace tl::cli
