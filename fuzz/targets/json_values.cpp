// The JSON helpers every decoder stands on: a value read as the only value
// is written HTML-safe and read back as the same value; the first-value
// reader accepts whatever the single-value reader accepts. Numbers beyond a
// double's range read as infinite and are written as null, so a value that
// holds one reads back with nulls in their places.
#include <cmath>

#include "base/json.h"
#include "fuzz_input.h"

namespace {

// The value with every infinite number replaced by null.
tl::Json withoutInfinities(const tl::Json& value) {
  if (value.is_number_float() && !std::isfinite(value.get<double>())) return nullptr;
  if (value.is_array() || value.is_object()) {
    tl::Json out = value;
    for (auto& item : out) item = withoutInfinities(item);
    return out;
  }
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto in = tl::fuzz::text(data, size);
  auto single = tl::parseSingleJsonValue(in);
  auto first = tl::parseFirstJsonValue(in);
  if (!single) return 0;
  if (!first || *first != *single) tl::fuzz::broken("first value differs from the single value");
  const tl::Json expected = withoutInfinities(*single);
  for (int indent : {-1, 2}) {
    auto again = tl::parseSingleJsonValue(tl::dumpHtmlSafe(*single, indent));
    if (!again || *again != expected) tl::fuzz::broken("written value reads back differently");
  }
  return 0;
}
