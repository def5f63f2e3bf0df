#include "base/folder_swap.h"

#include <optional>

#include <fmt/format.h>

#include "base/files.h"

namespace tl {

Result<void> swapInFolder(const std::string& staged, const std::string& target,
                          std::string_view backup_pattern, const RenameFn& rename,
                          const FolderSwapSteps& steps) {
  std::optional<std::string> backup;
  if (pathExists(target)) {
    // A unique name is reserved as an empty folder and freed for the move.
    auto reserved = createUniqueDir(dirName(target), backup_pattern, 0700);
    if (!reserved) return fail(wrap(reserved.error(), steps.prepare_rollback));
    if (auto freed = removePath(*reserved); !freed) {
      return fail(wrap(freed.error(), steps.prepare_rollback));
    }
    if (auto moved = rename(target, *reserved); !moved) {
      return fail(wrap(moved.error(), steps.move_aside));
    }
    backup = std::move(*reserved);
  }

  if (auto placed = rename(staged, target); !placed) {
    if (backup) {
      if (auto restored = rename(*backup, target); !restored) {
        return fail(
            Error::wrapped(fmt::format("{}: {} (rollback failed: {})", steps.put_in_place,
                                       placed.error().message(), restored.error().message()),
                           placed.error()));
      }
    }
    return fail(wrap(placed.error(), steps.put_in_place));
  }
  if (backup) std::ignore = removeAll(*backup);  // the new folder is in place
  return {};
}

}  // namespace tl
