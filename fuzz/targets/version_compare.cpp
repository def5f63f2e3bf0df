// Version comparison over three lines a, b, c: reflexive, antisymmetric and
// transitive, so that "newer" means the same thing in every probe.
#include "fuzz_input.h"
#include "runtime/self_update.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tl::runtime::compareVersions;
  auto v = tl::fuzz::lines(tl::fuzz::text(data, size), 3);
  const int ab = compareVersions(v[0], v[1]);
  const int bc = compareVersions(v[1], v[2]);
  const int ac = compareVersions(v[0], v[2]);
  if (ab < -1 || ab > 1) tl::fuzz::broken("result outside -1..1");
  if (compareVersions(v[0], v[0]) != 0) tl::fuzz::broken("not reflexive");
  if (compareVersions(v[1], v[0]) != -ab) tl::fuzz::broken("not antisymmetric");
  if (ab <= 0 && bc <= 0 && ac > 0) tl::fuzz::broken("not transitive");
  return 0;
}
