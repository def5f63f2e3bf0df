/*
 * Swaps folders by renames between siblings in the target's parent folder. create() takes the
 * signal hold and makes the stage, the caller fills path(), and commit() renames it into place;
 * finished_ tells the destructor whether a stage is left to delete. A process killed between the
 * renames leaves siblings behind, which recoverInterruptedSwap() sorts out when next called.
 */
#include "base/folder_swap.h"

#include <optional>

#include <fmt/format.h>

#include "base/files.h"

namespace tl {

Result<StagedFolder> StagedFolder::create(const std::string& target, std::string_view stagePattern,
                                          std::string_view backupPattern) {
  // Taken before the folder exists, so a held signal cannot strand a fresh stage.
  TerminationSignalsHeld signals;
  std::string path = TL_TRY(createUniqueDir(dirName(target), stagePattern, 0700));
  return StagedFolder(std::move(signals), target, std::move(path), backupPattern);
}

// Marking the source finished keeps its destructor from deleting the folder the new object now
// owns.
StagedFolder::StagedFolder(StagedFolder&& other) noexcept
    : signals_(std::move(other.signals_)),
      target_(std::move(other.target_)),
      path_(std::move(other.path_)),
      backupPattern_(std::move(other.backupPattern_)),
      finished_(std::exchange(other.finished_, true)) {}

StagedFolder::~StagedFolder() {
  // Gone already after a successful swap.
  if (!finished_ && !path_.empty()) std::ignore = removeAll(path_);
}

Result<void> StagedFolder::commit(const FolderSwapSteps& steps) {
  std::optional<std::string> backup;
  if (pathExists(target_)) {
    // A unique name is reserved as an empty folder and freed for the move.
    auto reserved = createUniqueDir(dirName(target_), backupPattern_, 0700);
    if (!reserved) return fail(wrap(reserved.error(), steps.prepareRollback));
    if (auto freed = removePath(*reserved); !freed) {
      return fail(wrap(freed.error(), steps.prepareRollback));
    }
    if (auto moved = renamePath(target_, *reserved); !moved) {
      return fail(wrap(moved.error(), steps.moveAside));
    }
    backup = std::move(*reserved);
  }

  if (auto placed = renamePath(path_, target_); !placed) {
    if (backup) {
      if (auto restored = renamePath(*backup, target_); !restored) {
        return fail(
            Error::wrapped(fmt::format("{}: {} (rollback failed: {})", steps.putInPlace,
                                       placed.error().message(), restored.error().message()),
                           placed.error()));
      }
    }
    return fail(wrap(placed.error(), steps.putInPlace));
  }
  finished_ = true;
  // A failed removal does not fail the commit; a later recovery deletes the leftover because the
  // target is present.
  if (backup) std::ignore = removeAll(*backup);  // the new folder is in place
  return {};
}

Result<void> recoverInterruptedSwap(const std::string& target, std::string_view stagePrefix,
                                    std::string_view backupPrefix,
                                    const std::function<bool(const std::string&)>& complete) {
  const std::string parent = dirName(target);
  auto names = listFolder(parent);
  if (!names) {
    if (isNotFound(names.error())) return {};
    return fail(names.error());
  }
  bool targetPresent = pathExists(target);
  for (const auto& name : *names) {
    const std::string path = joinPath(parent, name);
    if (name.starts_with(stagePrefix)) {
      TL_TRY(removeAll(path));
    } else if (name.starts_with(backupPrefix)) {
      // With the target missing and backups A (rejected by complete), B and C (accepted) listed in
      // that order, A is deleted, B becomes the target, and C is deleted because targetPresent is
      // then true.
      if (!targetPresent && complete(path)) {
        TL_TRY(renamePath(path, target));
        targetPresent = true;
      } else {
        TL_TRY(removeAll(path));
      }
    }
  }
  return {};
}

}  // namespace tl
