// The managed web-search package's entry in the "packages" list of Pi's
// settings, which is what makes Pi load the package.
#pragma once

#include <string>

#include "base/error.h"
#include "piconfig/agent_dir.h"

namespace tl::piconfig {

// In the settings of the agent folder. Present: exactly one entry equal to
// the path, appended when missing. Absent: no such entry. Writes only when
// the list changes.
[[nodiscard]] Result<void> reconcileManagedPackageSetting(const PiFolders& folders,
                                                          const std::string& packagePath,
                                                          bool present);

// Reads without the lock: enabled when exactly one entry names the path.
[[nodiscard]] Result<bool> inspectManagedPackageSetting(const std::string& agentDir,
                                                        const std::string& packagePath);

}  // namespace tl::piconfig
