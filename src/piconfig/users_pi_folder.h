// Pi runs what the launcher puts in its agent folder (the provider
// extension, the web-search package), so the launcher writes there only into
// a folder the user alone can change: a link the user made to a folder of
// their own is followed, one into a folder that another user owns or may
// write is refused.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tl::piconfig {

// Refuses `folder` (or the folder a link in its place leads to) when someone
// but the user could change it, naming it as `what` and saying what to do.
// A missing folder passes, as does one that cannot be opened for another
// reason: the write that needs it says why.
[[nodiscard]] Result<void> requireUsersPiFolder(const std::string& folder, std::string_view what);

}  // namespace tl::piconfig
