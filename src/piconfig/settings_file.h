// Pi's settings file belongs to the person and to Pi: the launcher changes
// only its own keys, under the settings lock, and never rewrites a file it
// cannot parse.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

#include "base/error.h"
#include "base/json.h"
#include "piconfig/agent_dir.h"
#include "piconfig/settings_lock.h"

namespace tl::piconfig {

// Pi's settings are a few kilobytes; a larger file than this is not read.
inline constexpr size_t kPiSettingsFileLimit = 16 * 1024 * 1024;

// Replaces the file through a staging sibling renamed over it.
[[nodiscard]] Result<void> writePiSettingsMap(const std::string& path, const Json& settings,
                                              mode_t permissions);

// Changes the settings in place; answers whether anything changed. An error
// stops the whole update and nothing is written.
using PiSettingsMutation = std::function<Result<bool>(Json& settings)>;

// The settings file of the agent folder: lock (waiting at most `lockWait`
// for another holder), read strictly, mutate, write only when changed.
[[nodiscard]] Result<void> updatePiSettings(
    const PiFolders& folders, const PiSettingsMutation& mutate,
    std::chrono::milliseconds lockWait = kPiSettingsLockWait);

}  // namespace tl::piconfig
