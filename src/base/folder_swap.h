// Replacing a whole folder by a staged one with a way back: the folder in
// place is moved aside first and moved back when the staged one cannot take
// its place.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tl {

using RenameFn = std::function<Result<void>(const std::string& from, const std::string& to)>;

// The context each step's failure is reported under.
struct FolderSwapSteps {
  std::string_view prepare_rollback;  // reserving the backup name
  std::string_view move_aside;        // moving the present folder to it
  std::string_view put_in_place;      // moving the staged folder in
};

// Moves `staged` to `target`. A present `target` goes to a unique sibling
// named after `backup_pattern` first; it is restored when the move in fails
// and removed once the new folder is in place. Every move goes through
// `rename`.
[[nodiscard]] Result<void> swapInFolder(const std::string& staged, const std::string& target,
                                        std::string_view backup_pattern, const RenameFn& rename,
                                        const FolderSwapSteps& steps);

}  // namespace tl
