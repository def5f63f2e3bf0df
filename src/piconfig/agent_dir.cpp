#include "piconfig/agent_dir.h"

#include <algorithm>
#include <array>
#include <cctype>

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

bool isFalse(std::string_view value) {
  std::string word(trimSpace(value));
  std::ranges::transform(word, word.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static constexpr std::array<std::string_view, 5> kFalseWords = {"0", "no", "off", "false",
                                                                  "disabled"};
  return std::ranges::find(kFalseWords, word) != kFalseWords.end();
}

}  // namespace tl::piconfig
