// Gzip-compressed tar archives made in memory with libarchive's writer: the
// fake Pi trees and the hostile archives of the runtime installer's tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/files.h"

namespace tl::testing {

struct TarEntry {
  enum class Kind { File, Folder, Symlink, Hardlink, CharDevice, BlockDevice, Fifo };
  Kind kind = Kind::File;
  std::string name{};
  std::string data{};  // file content, or the target of a link
  int mode = 0644;
  // When set, the type flag stored for this entry instead of its kind's own
  // (the entry is written as a file first); for types no writer makes.
  char storedType = 0;
  // A file of this many zero bytes instead of `data`, fed to the writer a
  // piece at a time: through gzip as they are, or, when `sparse`, as a hole
  // with one stored byte at its end.
  uint64_t zeros = 0;
  bool sparse = false;
};

enum class TarFormat { Pax, Gnu, Ustar };

std::string makeTarGz(const std::vector<TarEntry>& entries, TarFormat format = TarFormat::Pax);
// The same archive without the gzip layer, and a gzip layer for any bytes.
std::string makeTar(const std::vector<TarEntry>& entries, TarFormat format = TarFormat::Pax);
std::string gzipBytes(const std::string& raw);

// `bytes` in an unlinked file of the temporary folder, the way the installer
// holds a downloaded archive.
UniqueFd archiveFile(const std::string& bytes);

// The smallest tree the installer accepts: the Pi package.json with
// `version` and an entry point dist/cli.js with `cliMode`.
std::vector<TarEntry> fakePiTree(const std::string& version = "0.87.1", int cliMode = 0755);

inline constexpr const char* kPiPackage = "node_modules/@earendil-works/pi-coding-agent";

}  // namespace tl::testing
