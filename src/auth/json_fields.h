// Typed reads of object members with the service's decoding rules: an absent
// key or a JSON null leaves the field unset, a value of another JSON type
// fails (an integer field refuses 150.5, 1e3 and numbers beyond 64 bits, a
// number field refuses numbers beyond a double's range).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace tl::auth {

// The member, or nullptr when the key is absent. `object` must be an object.
const Json* member(const Json& object, std::string_view key);

// Succeeds for an object or null (null reads as an object without members).
[[nodiscard]] Result<void> expectObject(const Json& value, std::string_view what);

[[nodiscard]] Result<std::optional<std::string>> stringField(const Json& object,
                                                             std::string_view key);
[[nodiscard]] Result<std::optional<int64_t>> integerField(const Json& object, std::string_view key);
[[nodiscard]] Result<std::optional<double>> numberField(const Json& object, std::string_view key);
[[nodiscard]] Result<std::optional<bool>> boolField(const Json& object, std::string_view key);

}  // namespace tl::auth
