// The checksum-list lookup: first line the wanted name, the rest the list.
// A found digest has 64 characters and no upper-case letter.
#include "fuzz_input.h"
#include "runtime/release_sums.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parts = tl::fuzz::lines(tl::fuzz::text(data, size), 2);
  auto digest = tl::runtime::digestFor(parts[1], parts[0]);
  if (digest) {
    if (digest->size() != 64) tl::fuzz::broken("digest is not 64 characters");
    for (char c : *digest) {
      if (c >= 'A' && c <= 'Z') tl::fuzz::broken("digest keeps an upper-case letter");
    }
  }
  return 0;
}
