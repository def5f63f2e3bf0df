// Pi's settings readers: whatever the quick reader accepts, the thorough
// reader accepts with the same tree; whatever the thorough reader refuses,
// the quick reader hands over. With chosen top-level keys, the quick reader
// builds exactly those members of the same tree.
#include <array>

#include "fuzz_input.h"
#include "piconfig/settings_json.h"
#include "piconfig/settings_json_quick.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tl::piconfig;
  const std::string_view text = tl::fuzz::text(data, size);
  const auto quick = decodeWellFormedPiSettings(text);
  const auto thorough = decodePiSettingsThoroughly(text);
  if (quick && !thorough) tl::fuzz::broken("the quick reader accepts a refused text");
  if (quick && *quick != *thorough) tl::fuzz::broken("the quick reader builds another tree");

  static constexpr std::array<std::string_view, 3> kKeys = {"a", "packages", "\xc3\xa9"};
  const auto partial = decodeWellFormedPiSettings(text, kKeys);
  if (partial.has_value() != quick.has_value()) {
    tl::fuzz::broken("choosing keys changes what the quick reader accepts");
  }
  if (partial) {
    tl::Json wanted = tl::Json::object();
    for (const auto key : kKeys) {
      if (auto it = quick->find(std::string(key)); it != quick->end()) {
        wanted[std::string(key)] = *it;
      }
    }
    if (*partial != wanted) tl::fuzz::broken("the chosen members differ from the whole tree's");
  }
  return 0;
}
