/*
 * Checks a macOS executable held in memory and reports both the facts it reads and the problems it
 * finds. checkExecutable() reads the header, walks the load commands once to collect libraries,
 * loader, minimum system version and signature position, and judges them after the walk.
 * checkSignature() then recomputes the signature's hashes and adds to the same list of problems. A
 * fault that makes later offsets meaningless ends the check at once, while others are gathered so
 * that one run shows them together. describeFacts() turns the facts into one line of text.
 */
#include "macho_check.h"

#include <cstring>
#include <string_view>

#include <fmt/format.h>
#include <openssl/evp.h>

namespace tl::macho {
namespace {

// From Apple's <mach-o/loader.h> and the code-signing format (cs_blobs.h).
constexpr uint32_t kMagic64 = 0xfeedfacf;
constexpr uint32_t kFatMagic = 0xcafebabe;
constexpr uint32_t kCPUTypeX86_64 = 0x01000007;
constexpr uint32_t kCPUTypeArm64 = 0x0100000c;
constexpr uint32_t kFileTypeExecute = 2;
constexpr uint32_t kFlagPIE = 0x200000;
constexpr uint32_t kLoadDylib = 0xc;
constexpr uint32_t kLoadDylinker = 0xe;
constexpr uint32_t kCodeSignature = 0x1d;
constexpr uint32_t kVersionMinMacOSX = 0x24;
constexpr uint32_t kBuildVersion = 0x32;
constexpr uint32_t kLoadWeakDylib = 0x80000018;
constexpr uint32_t kReexportDylib = 0x8000001f;
constexpr uint32_t kLazyLoadDylib = 0x20;
constexpr uint32_t kLoadUpwardDylib = 0x80000023;
constexpr uint32_t kPlatformMacOS = 1;
constexpr uint32_t kEmbeddedSignatureMagic = 0xfade0cc0;
constexpr uint32_t kCodeDirectoryMagic = 0xfade0c02;
constexpr uint32_t kCodeDirectorySlot = 0;
constexpr uint8_t kHashTypeSHA256 = 2;
constexpr size_t kSHA256Size = 32;
// From this version on, a CodeDirectory has room for a 64-bit code limit at byte 56.
constexpr uint32_t kVersionWithCodeLimit64 = 0x20300;

// The file's own fields are little-endian on both architectures; the code
// signature's are big-endian.
uint32_t little32(std::span<const uint8_t> b, size_t at) {
  // These readers do no bounds check; callers establish the range first. Each byte is widened
  // before the shift, so a high top byte cannot land in the sign bit of an int. Bytes cf fa ed fe
  // give 0xfeedfacf.
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}
uint32_t big32(std::span<const uint8_t> b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 |
         uint32_t(b[at + 3]);
}
uint64_t big64(std::span<const uint8_t> b, size_t at) {
  return uint64_t(big32(b, at)) << 32 | big32(b, at + 4);
}
bool fits(std::span<const uint8_t> b, uint64_t at, uint64_t size) {
  // Subtracting instead of adding keeps huge offsets from wrapping round. With 100 bytes, 8 bytes
  // at 96 fail because only 4 are left; the first test keeps the subtraction from going below
  // zero.
  return at <= b.size() && size <= b.size() - at;
}

// A version packed as xxxx.yy.zz.
std::string versionText(uint32_t v) {
  // 0x000d0300 gives "13.3.0".
  return fmt::format("{}.{}.{}", v >> 16, (v >> 8) & 0xff, v & 0xff);
}

// A load command's string: NUL-terminated, at an offset inside the command.
std::string commandString(std::span<const uint8_t> command, uint32_t offset) {
  // An offset past the command gives an empty string, and a string without its NUL ends with the
  // command instead of running into the next one.
  if (offset >= command.size()) return {};
  auto rest = command.subspan(offset);
  const auto* start = reinterpret_cast<const char*>(rest.data());
  return std::string(start, strnlen(start, rest.size()));
}

bool sha256(std::span<const uint8_t> data, uint8_t (&out)[kSHA256Size]) {
  unsigned length = 0;
  return EVP_Digest(data.data(), data.size(), out, &length, EVP_sha256(), nullptr) == 1 &&
         length == kSHA256Size;
}

bool isSystemLibrary(std::string_view path) {
  // The closing slashes matter: "/usr/lib64/x" is not a system library, and neither is a relative
  // or "@rpath" name.
  return path.starts_with("/usr/lib/") || path.starts_with("/System/Library/");
}

// The embedded signature at [offset, offset + size): the CodeDirectory's
// hash of each page of the file up to its code limit, and of each special
// blob (requirements, entitlements) that the signature holds, recomputed.
SignatureFacts checkSignature(std::span<const uint8_t> file, uint32_t offset, uint32_t size,
                              std::vector<std::string>& problems) {
  // An early return hands back only the facts read so far, so they mean little unless the caller
  // also looks at the problems.
  SignatureFacts facts;
  // Twelve bytes hold the magic, the length and the blob count read below.
  if (!fits(file, offset, size) || size < 12) {
    problems.push_back("the code signature lies outside the file");
    return facts;
  }
  auto blob = file.subspan(offset, size);
  if (big32(blob, 0) != kEmbeddedSignatureMagic) {
    problems.push_back("the code signature is not an embedded signature (CS_SuperBlob)");
    return facts;
  }
  const uint32_t count = big32(blob, 8);
  // Each index entry takes 8 bytes. The product is made in 64 bits because a count of 0x20000000
  // would wrap to 0 in 32 and pass.
  if (!fits(blob, 12, uint64_t(count) * 8)) {
    problems.push_back("the code signature's index runs past the signature");
    return facts;
  }
  struct Slot {
    uint32_t type;
    std::span<const uint8_t> data;
  };
  std::vector<Slot> slots;
  std::optional<std::span<const uint8_t>> directory;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t type = big32(blob, 12 + i * 8);
    const uint32_t at = big32(blob, 16 + i * 8);
    // The blob's 8-byte header has to be inside before its length field can be read, so the order
    // of the two tests matters. That length counts the header too.
    if (!fits(blob, at, 8) || !fits(blob, at, big32(blob, at + 4))) {
      problems.push_back(fmt::format("the code signature's blob {} runs past the signature", i));
      return facts;
    }
    auto data = blob.subspan(at, big32(blob, at + 4));
    slots.push_back({type, data});
    // Each blob stays in the list as well, since the special slots are compared with them at the
    // end.
    if (type == kCodeDirectorySlot) directory = data;
  }
  // 44 bytes cover the fixed fields read below without another check, the last of them at byte 39.
  if (!directory || directory->size() < 44 || big32(*directory, 0) != kCodeDirectoryMagic) {
    problems.push_back("the code signature has no CodeDirectory");
    return facts;
  }
  auto cd = *directory;
  const uint32_t version = big32(cd, 8);
  facts.flags = big32(cd, 12);
  const uint32_t hashOffset = big32(cd, 16);
  facts.identifier = commandString(cd, big32(cd, 20));
  facts.specialSlots = big32(cd, 24);
  facts.pageHashes = big32(cd, 28);
  facts.codeLimit = big32(cd, 32);
  const uint8_t hashSize = cd[36];
  const uint8_t hashType = cd[37];
  const uint8_t pageShift = cd[39];
  // The field ends at byte 63, hence the size test. A zero there means that the 32-bit limit read
  // above still holds.
  if (version >= kVersionWithCodeLimit64 && cd.size() >= 64 && big64(cd, 56) != 0) {
    facts.codeLimit = big64(cd, 56);
  }
  if (hashType != kHashTypeSHA256 || hashSize != kSHA256Size) {
    problems.push_back(fmt::format("the CodeDirectory hashes with type {} of {} bytes, not SHA-256",
                                   hashType, hashSize));
    return facts;
  }
  // The bound comes before the shift, since shifting a 32-bit value by 32 or more is undefined. A
  // shift of 12 gives pages of 4096 bytes.
  if (pageShift == 0 || pageShift > 24) {
    problems.push_back(fmt::format("the CodeDirectory has a page size of 2^{}", pageShift));
    return facts;
  }
  facts.pageSize = uint32_t(1) << pageShift;
  // The signature covers everything before it.
  if (facts.codeLimit != offset) {
    problems.push_back(
        fmt::format("the signature covers {} bytes, but it starts at {}", facts.codeLimit, offset));
    return facts;
  }
  // Rounds up, because the last page may be short: 10000 bytes in pages of 4096 make (10000 +
  // 4095) / 4096 = 3 pages. The limit equals the signature's offset by now, which is known to lie
  // inside the file, so the page reads below stay in range.
  const uint64_t pages = (facts.codeLimit + facts.pageSize - 1) / facts.pageSize;
  if (pages != facts.pageHashes) {
    problems.push_back(fmt::format("the CodeDirectory holds {} page hashes for {} pages",
                                   facts.pageHashes, pages));
    return facts;
  }
  // Page hashes follow hashOffset and special hashes lie before it, so both sides are checked. Two
  // special slots need an offset of at least 64.
  if (hashOffset < uint64_t(facts.specialSlots) * kSHA256Size ||
      !fits(cd, hashOffset, uint64_t(facts.pageHashes) * kSHA256Size)) {
    problems.push_back("the CodeDirectory's hashes run past it");
    return facts;
  }
  uint8_t digest[kSHA256Size];
  std::vector<uint32_t> wrongPages;
  for (uint32_t page = 0; page < facts.pageHashes; ++page) {
    const uint64_t start = uint64_t(page) * facts.pageSize;
    // The last page is hashed at its real length, without padding: of 10000 bytes, page 2 covers
    // the 1808 from 8192 on.
    const uint64_t length = std::min<uint64_t>(facts.pageSize, facts.codeLimit - start);
    if (!sha256(file.subspan(start, length), digest)) {
      problems.push_back("SHA-256 failed");
      return facts;
    }
    if (std::memcmp(digest, cd.data() + hashOffset + page * kSHA256Size, kSHA256Size) != 0) {
      wrongPages.push_back(page);
    }
  }
  if (!wrongPages.empty()) {
    std::string list;
    // Names the first eight pages at most, so a file whose hashes are all wrong still gives one
    // short message.
    for (size_t i = 0; i < wrongPages.size() && i < 8; ++i) {
      list += fmt::format("{}{}", i ? ", " : "", wrongPages[i]);
    }
    problems.push_back(fmt::format(
        "{} of the {} page hashes {} not match the file ({} {}{})", wrongPages.size(),
        facts.pageHashes, wrongPages.size() == 1 ? "does" : "do",
        wrongPages.size() == 1 ? "page" : "pages", list, wrongPages.size() > 8 ? ", ..." : ""));
  }
  // Special slot n (hash at hashOffset - n * size) holds the hash of the
  // signature's blob of type n, or zeros where it has none.
  for (uint32_t n = 1; n <= facts.specialSlots; ++n) {
    // Slots count backwards: slot 1 is the 32 bytes just before hashOffset, slot 2 the 32 before
    // those.
    const uint8_t* stored = cd.data() + hashOffset - n * kSHA256Size;
    // Starts as zeros again for each slot, so a slot without a blob matches only if it holds
    // zeros.
    uint8_t expected[kSHA256Size] = {};
    for (const Slot& slot : slots) {
      if (slot.type == n && !sha256(slot.data, expected)) {
        problems.push_back("SHA-256 failed");
        return facts;
      }
    }
    if (std::memcmp(stored, expected, kSHA256Size) != 0) {
      problems.push_back(fmt::format("special slot {} does not match the signature's blob", n));
    }
  }
  return facts;
}

}  // namespace

CheckReport checkExecutable(std::span<const uint8_t> file, const CheckOptions& options) {
  CheckReport report;
  auto& problems = report.problems;
  auto& facts = report.facts;
  // The 64-bit header takes 32 bytes, and the load commands start right after it.
  if (file.size() < 32) {
    problems.push_back("not a Mach-O file (too short)");
    return report;
  }
  const uint32_t magic = little32(file, 0);
  // A universal file's header is big-endian, unlike the fields of the file for one architecture,
  // so it is read the other way round. Testing it first gives a more telling message than "not
  // 64-bit".
  if (big32(file, 0) == kFatMagic) {
    problems.push_back("a universal (fat) file, not one architecture's Mach-O file");
    return report;
  }
  if (magic != kMagic64) {
    problems.push_back("not a 64-bit Mach-O file");
    return report;
  }
  const uint32_t cpuType = little32(file, 4);
  const uint32_t fileType = little32(file, 12);
  const uint32_t commandCount = little32(file, 16);
  const uint32_t commandsSize = little32(file, 20);
  const uint32_t flags = little32(file, 24);
  facts.arch = cpuType == kCPUTypeX86_64  ? "x86_64"
               : cpuType == kCPUTypeArm64 ? "arm64"
                                          : fmt::format("CPU type {:#x}", cpuType);
  const uint32_t wantedCPU = options.arch == Arch::Arm64 ? kCPUTypeArm64 : kCPUTypeX86_64;
  // A wrong processor, file type or flag does not change the layout, so the walk goes on and can
  // report more.
  if (cpuType != wantedCPU) {
    problems.push_back(fmt::format("built for {}, not {}", facts.arch,
                                   options.arch == Arch::Arm64 ? "arm64" : "x86_64"));
  }
  if (fileType != kFileTypeExecute) {
    problems.push_back(fmt::format("not an executable (file type {})", fileType));
  }
  facts.positionIndependent = (flags & kFlagPIE) != 0;
  if (!facts.positionIndependent) problems.push_back("not position-independent (no MH_PIE)");
  // With the commands' area known to be inside the file, the loop need only keep each command
  // inside that area.
  if (!fits(file, 32, commandsSize)) {
    problems.push_back("the load commands run past the file");
    return report;
  }

  std::optional<std::pair<uint32_t, uint32_t>> signature;
  std::optional<uint32_t> minimum;
  size_t at = 32;
  for (uint32_t i = 0; i < commandCount; ++i) {
    if (at + 8 > 32 + commandsSize) {
      problems.push_back("the load commands run past their stated size");
      return report;
    }
    const uint32_t cmd = little32(file, at);
    const uint32_t size = little32(file, at + 4);
    // A command counts its own 8-byte header in its size. Anything smaller is refused; a size of 0
    // would leave the walk standing on the same command.
    if (size < 8 || at + size > 32 + commandsSize) {
      problems.push_back(fmt::format("load command {} has a size of {}", i, size));
      return report;
    }
    auto command = file.subspan(at, size);
    switch (cmd) {
      case kLoadDylib:
      case kLoadWeakDylib:
      case kReexportDylib:
      case kLazyLoadDylib:
      case kLoadUpwardDylib:
        // The name's offset counts from the start of the command, which is why the whole command
        // is passed on. Commands too short for their fixed fields are passed over.
        if (size >= 24)
          facts.loadedLibraries.push_back(commandString(command, little32(command, 8)));
        break;
      case kLoadDylinker:
        if (size >= 12) facts.loader = commandString(command, little32(command, 8));
        break;
      case kBuildVersion:
        if (size >= 24) {
          if (little32(command, 8) != kPlatformMacOS) {
            problems.push_back(
                fmt::format("built for platform {}, not macOS", little32(command, 8)));
          }
          minimum = little32(command, 12);
        }
        break;
      case kVersionMinMacOSX:
        // LC_BUILD_VERSION wins whichever comes first: it overwrites the value, while this older
        // command only fills in a missing one.
        if (size >= 16 && !minimum) minimum = little32(command, 8);
        break;
      case kCodeSignature:
        // Only the position is noted here; the hashes are checked after the walk.
        if (size >= 16) signature = {little32(command, 8), little32(command, 12)};
        break;
      default:
        break;
    }
    at += size;
  }

  for (const std::string& library : facts.loadedLibraries) {
    if (!isSystemLibrary(library)) {
      problems.push_back(
          fmt::format("loads {}, which is outside /usr/lib and /System/Library", library));
    }
  }
  if (facts.loader != "/usr/lib/dyld") {
    problems.push_back(fmt::format("names the loader \"{}\", not /usr/lib/dyld", facts.loader));
  }
  // Packed like the file's own version, so a plain comparison orders them: a floor of 13.3.0 is
  // 0x000d0300, and 14.0.0, 0x000e0000, lies above it. The masks keep a large minor or patch
  // number out of its neighbour's bits.
  const uint32_t floor =
      options.floorMajor << 16 | (options.floorMinor & 0xff) << 8 | (options.floorPatch & 0xff);
  if (!minimum) {
    problems.push_back("names no minimum macOS (LC_BUILD_VERSION)");
  } else {
    facts.minimumMacOS = versionText(*minimum);
    if (*minimum > floor) {
      problems.push_back(fmt::format("needs macOS {}, above the floor {}", facts.minimumMacOS,
                                     versionText(floor)));
    }
  }
  // A signature that is present is checked even when none is required; the option decides only
  // whether a missing one is a problem.
  if (signature) {
    facts.signature = checkSignature(file, signature->first, signature->second, problems);
  } else if (options.requireSignature) {
    problems.push_back("no code signature (LC_CODE_SIGNATURE), which Apple silicon requires");
  }
  return report;
}

// Looks only at the facts, not at the problems. Its "all match" therefore holds just for a report
// whose list of problems is empty, and the caller has to check that first.
std::string describeFacts(const MachOFacts& facts) {
  std::string libraries;
  for (const std::string& library : facts.loadedLibraries) {
    libraries += (libraries.empty() ? "" : ", ") + library;
  }
  std::string line = fmt::format("Mach-O {} executable, {}, loads {}, minimum macOS {}", facts.arch,
                                 facts.positionIndependent ? "position-independent" : "fixed",
                                 libraries.empty() ? "nothing" : libraries, facts.minimumMacOS);
  if (facts.signature) {
    const SignatureFacts& s = *facts.signature;
    line += fmt::format(
        ", signed{}{} as \"{}\": {} page hashes of {} bytes over {} bytes, {} special, all match",
        s.flags & 0x2 ? " ad-hoc" : "", s.flags & 0x20000 ? " (marked linker-signed)" : "",
        s.identifier, s.pageHashes, s.pageSize, s.codeLimit, s.specialSlots);
  } else {
    line += ", unsigned";
  }
  return line;
}

}  // namespace tl::macho
