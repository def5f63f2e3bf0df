// A separate process that changes Pi's settings the way the launcher does,
// so tests can race real processes on one settings file.
//   pi_settings_writer keys <prefix> <count>   one locked update per key
//   pi_settings_writer hold <ready> <release>  hold the lock until <release> exists
//   pi_settings_writer seed <lock-wait-ms>     seed the default model
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "base/files.h"
#include "config/config.h"
#include "piconfig/agent_dir.h"
#include "piconfig/settings_file.h"
#include "piconfig/settings_lock.h"
#include "piconfig/settings_seeding.h"

namespace {

int report(const tl::Result<void>& result) {
  if (result) return 0;
  std::fprintf(stderr, "%s\n", result.error().message().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tl::piconfig;
  const std::string mode = argc > 1 ? argv[1] : "";
  // Resolved once, as the launcher's command layer does.
  const PiFolders folders = piFolders(tl::config::resolveConfigFromEnvironment());
  if (mode == "keys" && argc == 4) {
    const int count = std::stoi(argv[3]);
    for (int i = 0; i < count; ++i) {
      const std::string key = std::string(argv[2]) + "-" + std::to_string(i);
      auto result = updatePiSettings(folders, [&](tl::Json& settings) -> tl::Result<bool> {
        settings[key] = i;
        return true;
      });
      if (report(result) != 0) return 1;
    }
    return 0;
  }
  if (mode == "hold" && argc == 4) {
    auto lock = lockPiSettings(folders.launcher, piSettingsPath(folders.agentDir));
    if (!lock) return report(tl::fail(lock.error()));
    if (report(tl::writeFile(argv[2], "held", 0600)) != 0) return 1;
    for (int i = 0; i < 60000 && !tl::pathExists(argv[3]); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
  }
  if (mode == "seed" && argc == 3) {
    const std::chrono::milliseconds lockWait(std::stoi(argv[2]));
    return report(ensurePiDefaultModelFrom(folders, builtinPiModelCatalog(), lockWait));
  }
  std::fprintf(stderr, "usage: pi_settings_writer keys|hold|seed ...\n");
  return 2;
}
