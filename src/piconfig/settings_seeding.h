// The keys of Pi's settings that the launcher seeds before Pi starts.
#pragma once

#include <chrono>

#include "base/error.h"
#include "piconfig/agent_dir.h"
#include "piconfig/model_catalog.h"
#include "piconfig/settings_lock.h"

namespace tl::piconfig {

// In the settings of the agent folder: makes the managed provider
// Pi's default and keeps its model valid as models are retired; a person's
// own choice stands. The catalog is asked before the settings lock is taken.
[[nodiscard]] Result<void> ensurePiDefaultModel(const PiFolders& folders,
                                                const PiModelCatalogSource& catalog);
[[nodiscard]] Result<void> ensurePiDefaultModelFrom(
    const PiFolders& folders, const PiModelCatalog& catalog,
    std::chrono::milliseconds lockWait = kPiSettingsLockWait);

// The display defaults of compact desktop sessions, only where unset.
[[nodiscard]] Result<void> ensurePiDesktopUIDefaults(const PiFolders& folders);

}  // namespace tl::piconfig
