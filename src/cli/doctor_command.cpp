#include <iostream>

#include "cli/command_actions.h"
#include "launch/doctor.h"

namespace tl::cli {

Result<void> runDoctor(const Invocation&) {
  return launch::runDoctor(std::cout);
}

}  // namespace tl::cli
