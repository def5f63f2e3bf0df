// Where Pi keeps its agent folder, and the switch values that turn managed
// pieces off.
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

// "0", "no", "off", "false", "disabled" after trimming, in any case. Unset,
// empty and anything else (typos included) leave a feature on.
bool isFalse(std::string_view value);

}  // namespace tl::piconfig
