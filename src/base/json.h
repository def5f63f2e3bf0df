// JSON reading and writing the way the launcher's peers expect: output with
// sorted keys and "<", ">", "&" (and U+2028/U+2029) escaped, input decoded
// either as the first value of a stream or as exactly one value.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace tl {

using Json = nlohmann::json;
// Objects keep their keys in insertion order, as a record's fields are written.
using OrderedJson = nlohmann::ordered_json;

// Compact (indent < 0) or indented text; object keys in ascending byte order.
std::string dumpHtmlSafe(const Json& value, int indent = -1);
// The same escaping, object keys in insertion order.
std::string dumpHtmlSafe(const OrderedJson& value, int indent = -1);

// Both readers accept numbers beyond the range of a double (1e400) and hold
// them as infinite numbers, so one such number under a key nobody reads does
// not spoil the whole text; typed reads refuse them. Failures are told in
// plain words ("invalid character '<' at byte 1 of the JSON text").

// Decodes the first JSON value; whatever follows it is not read.
[[nodiscard]] Result<Json> parseFirstJsonValue(std::string_view text);

// Decodes exactly one JSON value; only white space may follow it.
[[nodiscard]] Result<Json> parseSingleJsonValue(std::string_view text);

}  // namespace tl
