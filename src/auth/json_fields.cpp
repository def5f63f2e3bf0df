/*
 * Turns a member of a parsed JSON object into an optional C++ value, with three outcomes: unset, a
 * value, or a type-mismatch error. The typed readers share one path: given() folds an absent key
 * and a null together, the reader tests the JSON type, and typeMismatch() words the failure with
 * describe(). Nothing is coerced between strings, booleans and numbers. The functions hold no
 * state, so fields can be read in any order.
 */
#include "auth/json_fields.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "base/text.h"

namespace tl::auth {

namespace {

std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return "string";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::array:
      return "array";
    case Json::value_t::object:
      return "object";
    case Json::value_t::number_float:
      // This test comes before dump(), which would print a non-finite number as null and make the
      // message misleading.
      if (!std::isfinite(value.get<double>())) return "number out of range";
      return "number " + value.dump();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "number " + value.dump();
    default:
      return value.type_name();
  }
}

Error typeMismatch(const Json& value, std::string_view key, std::string_view type) {
  return Error(fmt::format("json: cannot unmarshal {} into field {} of type {}", describe(value),
                           quote(key), type));
}

// The member when present and not null.
const Json* given(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return value == nullptr || value->is_null() ? nullptr : value;
}

}  // namespace

const Json* member(const Json& object, std::string_view key) {
  // Returning early keeps find() away from arrays and scalars. The pointer returned below refers
  // into `object`, so it must not outlive it.
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

Result<void> expectObject(const Json& value, std::string_view what) {
  if (value.is_object() || value.is_null()) return {};
  return fail(fmt::format("json: cannot unmarshal {} into {}", describe(value), what));
}

Result<std::optional<std::string>> stringField(const Json& object, std::string_view key) {
  const Json* value = given(object, key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_string()) return fail(typeMismatch(*value, key, "string"));
  return value->get<std::string>();
}

Result<std::optional<int64_t>> integerField(const Json& object, std::string_view key) {
  const Json* value = given(object, key);
  if (value == nullptr) return std::nullopt;
  // is_number_integer() is also true for unsigned values, hence the second test: this line takes
  // only values stored as signed, such as a parsed -5.
  if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<int64_t>();
  if (value->is_number_unsigned()) {
    const uint64_t n = value->get<uint64_t>();
    // The largest accepted value is 9223372036854775807; one more would not fit the cast and falls
    // through to the mismatch error.
    if (n <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return static_cast<int64_t>(n);
  }
  return fail(typeMismatch(*value, key, "int64"));
}

Result<std::optional<double>> numberField(const Json& object, std::string_view key) {
  const Json* value = given(object, key);
  if (value == nullptr) return std::nullopt;
  // A number beyond a double's range reads as infinite and fits no field.
  if (!value->is_number() || (value->is_number_float() && !std::isfinite(value->get<double>())))
    return fail(typeMismatch(*value, key, "float64"));
  // Integers are accepted too: 3 reads as 3.0, and one beyond 2^53 may be rounded.
  return value->get<double>();
}

Result<std::optional<bool>> boolField(const Json& object, std::string_view key) {
  const Json* value = given(object, key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_boolean()) return fail(typeMismatch(*value, key, "bool"));
  return value->get<bool>();
}

}  // namespace tl::auth
