// Hands the terminal to the child: starts it on the launcher's own standard
// streams and process group with exactly the given environment, and waits.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "launch/child_env.h"

namespace tl::launch {

// The child ended with a non-zero status or by a signal. `code` is the
// status, or -1 for a signal (the launcher then exits with 1).
struct ChildExitPayload : ExitCodePayload {
  ChildExitPayload(int exitCode, int signalNumber)
      : ExitCodePayload(exitCode), signal(signalNumber) {}
  int signal;
};

// One entry per key, the last one winning at its own position; entries
// without "=" are kept as they are.
EnvList dedupEnv(const EnvList& env);

// Runs `wrappedBin` (absolute, a regular file, not a link) with `args`
// after argument zero and the environment `env`, and waits for it. Fails
// with the child's exit error when it ends other than with status 0.
[[nodiscard]] Result<void> spawnAndWait(const std::string& wrappedBin,
                                        const std::vector<std::string>& args, const EnvList& env);

}  // namespace tl::launch
