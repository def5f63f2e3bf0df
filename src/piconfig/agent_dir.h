// Where Pi keeps its agent folder.
#pragma once

#include <string>
#include <string_view>

namespace tl::piconfig {

// Shared by every change to Pi's agent folder that finds no folder to use.
inline constexpr std::string_view kNoPiConfigurationDirectory =
    "cannot resolve Pi configuration directory";

// PI_CODING_AGENT_DIR when set (as given), else ~/.pi/agent; empty when the
// home folder is unknown.
std::string piAgentDir();

// Pi's settings file in the agent folder, or empty as piAgentDir.
std::string piSettingsPath();

}  // namespace tl::piconfig
