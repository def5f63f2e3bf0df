/*
 * Derives Pi's paths, with an empty string standing for an unknown folder, which callers must test
 * for before using the result.
 */
#include "piconfig/agent_dir.h"

#include "base/files.h"
#include "base/home.h"
#include "base/text.h"

namespace tl::piconfig {

std::string piAgentDir(std::string_view configured) {
  if (!configured.empty()) return std::string(configured);
  auto home = homeDir();
  if (!home || home->empty()) return {};
  return joinPath(joinPath(*home, ".pi"), "agent");
}

std::string piSettingsPath(std::string_view agentDir) {
  // Passes the unknown folder on instead of naming a file outside it.
  if (agentDir.empty()) return {};
  return joinPath(agentDir, "settings.json");
}

}  // namespace tl::piconfig
