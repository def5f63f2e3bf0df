// tl-macho-check: judges the macOS builds of tl by the files themselves, as
// check-floor does the Linux ones.
//
//   tl-macho-check --arch x86_64|aarch64 [--floor 11.0] PROGRAM...
//
// Each program must be a Mach-O executable of that architecture,
// position-independent, loading nothing outside /usr/lib and
// /System/Library, asking for a macOS no newer than the floor, and, for
// arm64 (or wherever one is present), carrying a code signature whose
// hashes match the file. Prints one line per program; exits 1 when any
// fails, 2 on a usage error.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "macho_check.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: tl-macho-check --arch x86_64|aarch64 [--floor 11.0] PROGRAM...\n");
  return 2;
}

bool parseFloor(const std::string& text, tl::macho::CheckOptions& options) {
  unsigned major = 0, minor = 0, patch = 0;
  const int read = std::sscanf(text.c_str(), "%u.%u.%u", &major, &minor, &patch);
  if (read < 1 || major > 0xffff || minor > 0xff || patch > 0xff) return false;
  options.floorMajor = major;
  options.floorMinor = minor;
  options.floorPatch = patch;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  tl::macho::CheckOptions options;
  bool archGiven = false;
  std::vector<std::string> programs;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--arch" && i + 1 < argc) {
      const std::string_view arch = argv[++i];
      if (arch == "x86_64" || arch == "amd64") {
        options.arch = tl::macho::Arch::Amd64;
      } else if (arch == "aarch64" || arch == "arm64") {
        options.arch = tl::macho::Arch::Arm64;
      } else {
        return usage();
      }
      archGiven = true;
    } else if (arg == "--floor" && i + 1 < argc) {
      if (!parseFloor(argv[++i], options)) return usage();
    } else if (arg.starts_with("--")) {
      return usage();
    } else {
      programs.emplace_back(arg);
    }
  }
  if (!archGiven || programs.empty()) return usage();
  options.requireSignature = options.arch == tl::macho::Arch::Arm64;

  int status = 0;
  for (const std::string& program : programs) {
    std::ifstream in(program, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "tl-macho-check: %s: cannot be read\n", program.c_str());
      status = 1;
      continue;
    }
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>()};
    const tl::macho::CheckReport report = tl::macho::checkExecutable(bytes, options);
    if (report.problems.empty()) {
      std::printf("tl-macho-check: %s: %s\n", program.c_str(),
                  tl::macho::describeFacts(report.facts).c_str());
    } else {
      for (const std::string& problem : report.problems) {
        std::fprintf(stderr, "tl-macho-check: %s: %s\n", program.c_str(), problem.c_str());
      }
      status = 1;
    }
  }
  return status;
}
