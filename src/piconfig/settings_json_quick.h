// A quick reader for the common case of Pi's settings: a well-formed object
// document. It gives up on anything else, and then the thorough reader
// decides and explains; what it does accept reads to the very tree the
// thorough reader builds.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "base/json.h"

namespace tl::piconfig {

// The tree (numbers as literals) of an object document, or nothing for any
// text that is not plainly one: refused text, a top-level null, a leading
// byte order mark, deep nesting, a number out of the double range. Given
// `keys`, the tree holds only those top-level members; the rest is checked
// as thoroughly but not built.
std::optional<Json> decodeWellFormedPiSettings(
    std::string_view text, std::optional<std::span<const std::string_view>> keys = std::nullopt);

}  // namespace tl::piconfig
