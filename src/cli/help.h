#pragma once

#include <string>
#include <vector>

#include "base/style.h"
#include "cli/command.h"

namespace tl::cli {

// The root command's long help text; "tarnline" is drawn in the brand style.
std::string rootHelpText(ColorMode mode);
std::string rootExamples();

// The flags every command accepts.
std::vector<FlagSpec> persistentFlags();

// The help page of a command. `parents` is the command path before it ("tl").
std::string renderHelp(const CommandSpec& command, const std::vector<CommandSpec>& children,
                       bool is_root, ColorMode mode);

}  // namespace tl::cli
