// Gzip-compressed tar archives made in memory with libarchive's writer: the
// fake Pi trees and the hostile archives of the runtime installer's tests.
#pragma once

#include <string>
#include <vector>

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
};

enum class TarFormat { Pax, Gnu, Ustar };

std::string makeTarGz(const std::vector<TarEntry>& entries, TarFormat format = TarFormat::Pax);
// The same archive without the gzip layer, and a gzip layer for any bytes.
std::string makeTar(const std::vector<TarEntry>& entries, TarFormat format = TarFormat::Pax);
std::string gzipBytes(const std::string& raw);

// The smallest tree the installer accepts: the Pi package.json with
// `version` and an entry point dist/cli.js with `cliMode`.
std::vector<TarEntry> fakePiTree(const std::string& version = "0.87.1", int cliMode = 0755);

inline constexpr const char* kPiPackage = "node_modules/@earendil-works/pi-coding-agent";

}  // namespace tl::testing
