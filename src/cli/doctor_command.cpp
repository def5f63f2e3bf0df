#include "cli/command_actions.h"
#include "cli/stream_sinks.h"
#include "launch/doctor.h"

namespace tl::cli {

Result<void> runDoctor(const Invocation&) {
  return launch::runDoctor(stdoutSink());
}

}  // namespace tl::cli
