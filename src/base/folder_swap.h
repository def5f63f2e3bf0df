// Replacing a whole folder by one built beside it, with a way back: the
// folder in place is moved aside first and moved back when the new one
// cannot take its place.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/termination_signals.h"

namespace tl {

// The context each step's failure is reported under.
struct FolderSwapSteps {
  std::string_view prepareRollback;  // reserving the backup name
  std::string_view moveAside;        // moving the present folder to it
  std::string_view putInPlace;       // moving the staged folder in
};

// A folder made beside `target` under a unique name (from a pattern whose
// "*" becomes a random number), filled by the caller and swapped in whole by
// commit(). Until then the target is untouched; a stage that was not
// committed is removed with everything in it. While a stage exists, Ctrl+C
// and SIGTERM wait until it is gone (see termination_signals.h).
class StagedFolder {
 public:
  [[nodiscard]] static Result<StagedFolder> create(const std::string& target,
                                                   std::string_view stagePattern,
                                                   std::string_view backupPattern);
  StagedFolder(StagedFolder&& other) noexcept;
  StagedFolder& operator=(StagedFolder&&) = delete;
  ~StagedFolder();

  const std::string& path() const { return path_; }

  // Moves a present target to a unique sibling named after the backup
  // pattern, the stage to the target, and removes the backup; when the stage
  // cannot take its place the backup is moved back.
  [[nodiscard]] Result<void> commit(const FolderSwapSteps& steps);

 private:
  StagedFolder(TerminationSignalsHeld signals, std::string target, std::string path,
               std::string_view backupPattern)
      : signals_(std::move(signals)),
        target_(std::move(target)),
        path_(std::move(path)),
        backupPattern_(backupPattern) {}
  TerminationSignalsHeld signals_;  // first in, last out: held until the stage is gone
  std::string target_;
  std::string path_;
  std::string backupPattern_;
  bool finished_ = false;
};

// Clears what a run killed half-way left beside `target`: every folder whose
// name begins with `stagePrefix` is removed; when the target is missing,
// the first folder beginning with `backupPrefix` that `complete` accepts is
// put back in its place, and every other backup is removed. Only for a
// caller that holds the target's install lock, so no live stage is touched.
[[nodiscard]] Result<void> recoverInterruptedSwap(
    const std::string& target, std::string_view stagePrefix, std::string_view backupPrefix,
    const std::function<bool(const std::string& folder)>& complete);

}  // namespace tl
