/*
 * Derives Pi's folder and settings paths from configuration values alone, without touching the
 * disk; an empty result means that no folder is known.
 */
#include "piconfig/agent_dir.h"

#include "base/files.h"
#include "base/text.h"

namespace tl::piconfig {

std::string piAgentDir(std::string_view configured, std::string_view home) {
  if (!configured.empty()) return std::string(configured);
  if (home.empty()) return {};
  // With no configured folder, a home of "/home/u" gives "/home/u/.pi/agent".
  return joinPath(joinPath(home, ".pi"), "agent");
}

PiFolders piFolders(const config::Config& config) {
  return {.agentDir = piAgentDir(config.system.piAgentDir, config.system.home),
          .launcher = config.launcher};
}

std::string piSettingsPath(std::string_view agentDir) {
  if (agentDir.empty()) return {};
  return joinPath(agentDir, "settings.json");
}

}  // namespace tl::piconfig
