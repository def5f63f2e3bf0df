// Unpacking of the Pi runtime archive (gzip-compressed tar) into a folder of
// our own. libarchive only reads; every entry is written by the code here so
// that nothing lands outside the folder: names must stay inside it, links
// must point inside it, and no entry is ever created through a link.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tl::runtime {

// Unpacks `archive` into the existing folder `root`, entry by entry.
[[nodiscard]] Result<void> extract(std::string_view archive, const std::string& root);

// A relative name that stays inside its folder: not absolute, not empty, and
// after lexical cleaning neither ".." nor beginning with "../".
bool local(std::string_view name);

}  // namespace tl::runtime
