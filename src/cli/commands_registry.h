// One factory per command, each in its own file.
#pragma once

#include "cli/command.h"

namespace tl::cli {

CommandSpec accessRequestCommand();
CommandSpec desktopSessionCommand();
CommandSpec doctorCommand();
CommandSpec loginCommand();
CommandSpec logoutCommand();
CommandSpec piBootstrapCommand();
CommandSpec installPiRuntimeCommand();
CommandSpec statusCommand();
CommandSpec updateCommand();

}  // namespace tl::cli
