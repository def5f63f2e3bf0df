/*
 * Runs the doctor's checks with standard output as their sink, returning their result.
 */
#include "cli/command_actions.h"
#include "cli/stream_sinks.h"
#include "launch/doctor.h"

namespace tl::cli {

Result<void> runDoctor(const Invocation& invocation) {
  return launch::runDoctor(stdoutSink(), invocation.config);
}

}  // namespace tl::cli
