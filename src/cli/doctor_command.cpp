#include <iostream>

#include "cli/commands_registry.h"
#include "launch/doctor.h"

namespace tl::cli {

CommandSpec doctorCommand() {
  return CommandSpec{
      .name = "doctor",
      .short_description = "Check TL and Pi setup",
      .positionals = Positionals::Ignored,
      .action = [](const Invocation&) { return launch::runDoctor(std::cout); },
  };
}

}  // namespace tl::cli
