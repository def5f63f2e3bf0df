// Pi's settings file as JSON that survives a rewrite: numbers keep their
// literal text (1.50 stays 1.50, 1e3 stays 1e3), keys come out sorted.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace tl::piconfig {

// A number held as its literal text. Inside a settings map it is a binary
// value with a private subtype, which only this module reads and writes.
Json numberLiteral(std::string_view text);
std::optional<std::string_view> numberLiteralText(const Json& value);

// Exactly one JSON object (a literal null counts as an empty one) followed
// by white space only; numbers are kept as literals, also those beyond the
// range of a double.
[[nodiscard]] Result<Json> decodePiSettings(std::string_view text);

// Two-space indentation, keys in ascending byte order at every level, "<",
// ">" and "&" escaped, one trailing newline.
std::string encodePiSettings(const Json& settings);

}  // namespace tl::piconfig
