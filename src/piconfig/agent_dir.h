// Where Pi keeps its agent folder.
#pragma once

#include <string>
#include <string_view>

#include "config/config.h"

namespace tl::piconfig {

// Shared by every change to Pi's agent folder that finds no folder to use.
inline constexpr std::string_view kNoPiConfigurationDirectory =
    "cannot resolve Pi configuration directory";

// `configured` (PI_CODING_AGENT_DIR, as the command layer read it) when set,
// as given, else `home` (HOME as read) followed by ".pi/agent"; empty when
// neither is set. The command layer resolves it once and hands the folder
// to what changes it.
std::string piAgentDir(std::string_view configured, std::string_view home);

// Where the launcher changes Pi's configuration: Pi's agent folder, and the
// launcher home that keeps the locks around those changes.
struct PiFolders {
  std::string agentDir{};
  config::LauncherHome launcher{};
};
// Both as `config` says.
PiFolders piFolders(const config::Config& config);

// Pi's settings file in the agent folder, or empty when `agentDir` is.
std::string piSettingsPath(std::string_view agentDir);

}  // namespace tl::piconfig
