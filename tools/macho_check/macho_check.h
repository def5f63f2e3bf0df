// Reads a macOS executable (a thin 64-bit Mach-O file) and judges it as a
// Mac would load it: the architecture, position independence, the libraries
// it loads, the oldest macOS it asks for, and its code signature, whose page
// hashes are recomputed from the file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tl::macho {

enum class Arch { Amd64, Arm64 };

struct CheckOptions {
  Arch arch = Arch::Amd64;
  // The newest minimum macOS allowed, as major, minor, patch.
  uint32_t floorMajor = 11, floorMinor = 0, floorPatch = 0;
  // Apple silicon runs no unsigned arm64 code; an x86-64 file is checked
  // when it carries a signature.
  bool requireSignature = false;
};

struct SignatureFacts {
  std::string identifier;
  uint32_t flags = 0;  // the CodeDirectory's (ad-hoc 0x2, linker-signed 0x20000)
  uint32_t pageSize = 0;
  uint64_t codeLimit = 0;
  uint32_t pageHashes = 0;
  uint32_t specialSlots = 0;
};

struct MachOFacts {
  std::string arch;
  bool positionIndependent = false;
  std::vector<std::string> loadedLibraries;
  std::string loader;
  std::string minimumMacOS;
  std::optional<SignatureFacts> signature;
};

struct CheckReport {
  MachOFacts facts;
  // Empty when the file passes.
  std::vector<std::string> problems;
};

// Everything wrong with the file, or its facts when nothing is.
CheckReport checkExecutable(std::span<const uint8_t> file, const CheckOptions& options);

// One line of the facts: what the check saw.
std::string describeFacts(const MachOFacts& facts);

}  // namespace tl::macho
