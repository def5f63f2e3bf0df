// Where Pi keeps its agent folder.
#pragma once

#include <string>
#include <string_view>

namespace tl::piconfig {

// Shared by every change to Pi's agent folder that finds no folder to use.
inline constexpr std::string_view kNoPiConfigurationDirectory =
    "cannot resolve Pi configuration directory";

// `configured` (PI_CODING_AGENT_DIR, as the command layer read it) when set,
// as given, else ~/.pi/agent; empty when the home folder is unknown. The
// command layer resolves it once and hands the folder to what changes it.
std::string piAgentDir(std::string_view configured);

// Pi's settings file in the agent folder, or empty when `agentDir` is.
std::string piSettingsPath(std::string_view agentDir);

}  // namespace tl::piconfig
