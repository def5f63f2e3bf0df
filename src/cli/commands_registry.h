// One factory per command, each in its own file.
#pragma once

#include "cli/command.h"

namespace tl::cli {

CommandSpec accessRequestCommand();
CommandSpec desktopSessionCommand();
CommandSpec loginCommand();
CommandSpec logoutCommand();
CommandSpec piBootstrapCommand();
CommandSpec installPiRuntimeCommand();
CommandSpec statusCommand();

}  // namespace tl::cli
