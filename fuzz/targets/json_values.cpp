// The JSON helpers every decoder stands on: a value read as the only value
// is written HTML-safe and read back as the same value; the first-value
// reader accepts whatever the single-value reader accepts.
#include "base/json.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto in = tl::fuzz::text(data, size);
  auto single = tl::parseSingleJsonValue(in);
  auto first = tl::parseFirstJsonValue(in);
  if (!single) return 0;
  if (!first || *first != *single) tl::fuzz::broken("first value differs from the single value");
  for (int indent : {-1, 2}) {
    auto again = tl::parseSingleJsonValue(tl::dumpHtmlSafe(*single, indent));
    if (!again || *again != *single) tl::fuzz::broken("written value reads back differently");
  }
  return 0;
}
