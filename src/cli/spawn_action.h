// The terminal launch, the root command's action: prepare the session,
// refuse or report, then hand the terminal to Pi and wait for it.
#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.h"
#include "cli/command.h"
#include "launch/child_env.h"

namespace tl::cli {

// Starts the child and waits for it (Spawn by default).
extern std::function<Result<void>(std::stop_token, const std::string&,
                                  const std::vector<std::string>&, const launch::EnvList&)>
    spawnHarness;

[[nodiscard]] Result<void> runSpawn(const Invocation& invocation);

}  // namespace tl::cli
