#include <string>

#include "base/error.h"
#include "cli/command.h"
#include "cli/commands_registry.h"
#include "cli/spawn_action.h"

namespace tl::cli {

std::vector<CommandSpec> subCommands() {
  // Registration order; help lists them sorted by name.
  return {
      accessRequestCommand(),
      desktopSessionCommand(),
      doctorCommand(),
      loginCommand(),
      logoutCommand(),
      piBootstrapCommand(),
      installPiRuntimeCommand(),
      statusCommand(),
      updateCommand(),
  };
}

CommandSpec rootCommand() {
  return CommandSpec{
      .name = "tl",
      .usage = "tl [flags]",
      .short_description = "tarnline — subscription console for Pi",
      .flags =
          {
              {"raw", "Skip title screen; pass tty straight to Pi (for tmux/daemon use)"},
          },
      .positionals = Positionals::None,
      .action = runSpawn,
  };
}

}  // namespace tl::cli
