// The user-mode emulator a cross build's tests run under (the build sets
// TL_TEST_EMULATOR), for the few tests whose facts the emulator answers in
// place of the kernel: such a test says so and is skipped.
#pragma once

#include <cstdlib>
#include <string>

namespace tl::testing {

// The emulator's name, or the empty text when the tests run natively.
inline std::string testEmulator() {
  const char* emulator = std::getenv("TL_TEST_EMULATOR");
  return emulator ? emulator : "";
}

}  // namespace tl::testing
