// The libarchive functions the runtime unpacker calls, bound when the first
// archive is read (see base/shared_library.h) rather than at program start.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include "base/error.h"

namespace tl::runtime {

struct ArchiveLibrary {
  // Members take the names of the C functions they hold, less the library's
  // prefix, so that a search for a function finds where it is bound.
  // NOLINTBEGIN(readability-identifier-naming)
  decltype(&::archive_read_new) read_new = nullptr;
  decltype(&::archive_read_free) read_free = nullptr;
  decltype(&::archive_read_support_filter_gzip) read_support_filter_gzip = nullptr;
  decltype(&::archive_read_support_format_tar) read_support_format_tar = nullptr;
  decltype(&::archive_read_support_format_raw) read_support_format_raw = nullptr;
  decltype(&::archive_read_open_memory) read_open_memory = nullptr;
  decltype(&::archive_read_open) read_open = nullptr;
  decltype(&::archive_read_header_position) read_header_position = nullptr;
  decltype(&::archive_read_next_header) read_next_header = nullptr;
  decltype(&::archive_read_data) read_data = nullptr;
  decltype(&::archive_filter_code) filter_code = nullptr;
  decltype(&::archive_error_string) error_string = nullptr;
  decltype(&::archive_entry_pathname) entry_pathname = nullptr;
  decltype(&::archive_entry_pathname_utf8) entry_pathname_utf8 = nullptr;
  decltype(&::archive_entry_symlink) entry_symlink = nullptr;
  decltype(&::archive_entry_symlink_utf8) entry_symlink_utf8 = nullptr;
  decltype(&::archive_entry_hardlink) entry_hardlink = nullptr;
  decltype(&::archive_entry_filetype) entry_filetype = nullptr;
  decltype(&::archive_entry_perm) entry_perm = nullptr;
  // NOLINTEND(readability-identifier-naming)
};

// libarchive loaded and bound once per process; the error names the library
// or function that was missing.
[[nodiscard]] Result<const ArchiveLibrary*> archiveLibrary();

}  // namespace tl::runtime
