// The release manifest decoder; a decoded version compares equal to itself.
#include "fuzz_input.h"
#include "runtime/self_update.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto manifest = tl::runtime::parseVersionJSON(tl::fuzz::text(data, size));
  if (manifest && tl::runtime::compareVersions(manifest->version, manifest->version) != 0) {
    tl::fuzz::broken("a version differs from itself");
  }
  return 0;
}
