// What each command does, one function per command, each in the file named
// after its command (the launch's in spawn_action.cpp). The table that names
// them is commands.cpp.
#pragma once

#include "base/error.h"
#include "cli/command.h"

namespace tl::cli {

[[nodiscard]] Result<void> runAccessRequest(const Invocation& invocation);
[[nodiscard]] Result<void> runDesktopSession(const Invocation& invocation);
[[nodiscard]] Result<void> runDoctor(const Invocation& invocation);
[[nodiscard]] Result<void> runInstallPiRuntime(const Invocation& invocation);
[[nodiscard]] Result<void> runLogin(const Invocation& invocation);
[[nodiscard]] Result<void> runLogout(const Invocation& invocation);
[[nodiscard]] Result<void> runPiBootstrap(const Invocation& invocation);
[[nodiscard]] Result<void> runStatus(const Invocation& invocation);
[[nodiscard]] Result<void> runUpdate(const Invocation& invocation);

}  // namespace tl::cli
