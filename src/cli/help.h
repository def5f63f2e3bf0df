#pragma once

#include <string>
#include <vector>

#include "base/style.h"
#include "cli/command.h"

namespace tl::cli {

// The flags every command accepts.
std::vector<FlagSpec> persistentFlags();

// The help page of a command; the root's page also lists `children`.
std::string renderHelp(const CommandSpec& command, const std::vector<CommandSpec>& children,
                       bool isRoot, ColorMode mode);

}  // namespace tl::cli
