// A private home and Pi agent folder for one test (folders(), handed to
// what is tested), with the launcher's Pi switches and Pi's own agent
// folder variable cleared; the environment is restored afterwards.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include "base/files.h"
#include "base/os.h"
#include "config/launcher_layout.h"
#include "piconfig/agent_dir.h"
#include "support/scoped_env.h"
#include "support/scratch_dir.h"

namespace tl::testing {

class PiEnv : public ScopedEnv {
 public:
  PiEnv() {
    set("PI_CODING_AGENT_DIR", std::nullopt);
    for (const char* name :
         {"TL_PI_MANAGED_PROVIDER", "TL_PI_COMPACT_UI", "TL_PI_MANAGED_WEB_SEARCH"}) {
      set(name, std::nullopt);
    }
  }

  std::string agent() const { return scratch.file("agent"); }
  std::string home() const { return scratch.file("home"); }
  config::LauncherHome launcher() const { return config::resolveLauncherHome(home()); }
  piconfig::PiFolders folders() const { return {.agentDir = agent(), .launcher = launcher()}; }
  // Another agent folder with this launcher home.
  piconfig::PiFolders folders(const std::string& agentDir) const {
    return {.agentDir = agentDir, .launcher = launcher()};
  }
  std::string settingsPath() const { return scratch.file("agent/settings.json"); }
  std::string writeSettings(std::string_view text, int mode = 0600) const {
    return scratch.write("agent/settings.json", text, mode);
  }
  std::string readSettings() const { return scratch.read("agent/settings.json"); }

  ScratchDir scratch;
};

// Sets a file's modification time far in the past, so any rewrite shows.
inline void ageFile(const std::string& path) {
  const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}
inline long long mtimeOf(const std::string& path) {
  auto info = statPath(path);
  return info ? static_cast<long long>(os::modificationTime(*info).tv_sec) : -1;
}

}  // namespace tl::testing
