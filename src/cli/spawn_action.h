// The terminal launch, the root command's action: prepare the session,
// refuse or report, then hand the terminal to Pi and wait for it.
#pragma once

#include "base/error.h"
#include "cli/command.h"

namespace tl::cli {

[[nodiscard]] Result<void> runSpawn(const Invocation& invocation);

}  // namespace tl::cli
