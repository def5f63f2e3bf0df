#include "piconfig/agent_dir.h"

#include "base/env.h"
#include "base/files.h"
#include "base/home.h"
#include "base/text.h"

namespace tl::piconfig {

std::string piAgentDir() {
  std::string configured = getEnv("PI_CODING_AGENT_DIR");
  if (!configured.empty()) return configured;
  auto home = homeDir();
  if (!home || home->empty()) return {};
  return joinPath(joinPath(*home, ".pi"), "agent");
}

std::string piSettingsPath() {
  const std::string dir = piAgentDir();
  if (dir.empty()) return {};
  return joinPath(dir, "settings.json");
}

}  // namespace tl::piconfig
