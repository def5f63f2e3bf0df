// Unpacking of the Pi runtime archive (gzip-compressed tar) into a folder of
// our own. libarchive only reads; every entry is written by the code here so
// that nothing lands outside the folder: names must stay inside it, links
// must point inside it, and no entry is ever created through a link.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tl::runtime {

// The most an archive may unpack to. Pi 0.87.1's tree holds 15,752 entries
// and 119,000,314 bytes of file data (162 MiB on disk): these caps leave room
// for about ten times that, and stop a small archive that inflates into
// gigabytes of zeros or millions of empty files.
inline constexpr uint64_t maxUnpackedBytes = uint64_t{1} << 30;
inline constexpr uint64_t maxUnpackedEntries = 160000;

struct UnpackLimits {
  uint64_t bytes = maxUnpackedBytes;      // file data, summed over every entry
  uint64_t entries = maxUnpackedEntries;  // entries of every type
};

// Unpacks the archive in the open file `archive` (read from its start) into
// the existing folder `root`, entry by entry, within `limits`.
[[nodiscard]] Result<void> extract(int archive, const std::string& root,
                                   const UnpackLimits& limits = {});

// A relative name that stays inside its folder: not absolute, not empty, and
// after lexical cleaning neither ".." nor beginning with "../".
bool local(std::string_view name);

}  // namespace tl::runtime
