// Pi's settings reader and writer: whatever the reader accepts, the writer
// writes so that reading it again gives the same tree (number literals
// included), and writing that again gives the same bytes.
#include "fuzz_input.h"
#include "piconfig/settings_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tl::piconfig;
  auto tree = decodePiSettings(tl::fuzz::text(data, size));
  if (!tree) return 0;
  const std::string written = encodePiSettings(*tree);
  auto again = decodePiSettings(written);
  if (!again) tl::fuzz::broken("the writer's output does not read back");
  if (*again != *tree) tl::fuzz::broken("the tree changed through a write");
  if (encodePiSettings(*again) != written) tl::fuzz::broken("a second write differs");
  return 0;
}
