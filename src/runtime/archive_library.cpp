/*
 * Loads libarchive at run time and hands out one shared table of its functions. The first call
 * opens the library and binds every listed symbol; later calls get the same table or the same
 * error.
 */
#include "runtime/archive_library.h"

#include "base/shared_library.h"

namespace tl::runtime {

namespace {

// libarchive 3.x has kept this soname throughout.
constexpr const char* kArchiveSoname = "libarchive.so.13";
// The major version is the number divided by a million: 3007002 gives 3. Headers of another major
// version stop the build, since their declarations might not fit the library opened by this
// soname.
static_assert(ARCHIVE_VERSION_NUMBER / 1000000 == 3);

Result<ArchiveLibrary> loadArchive() {
  const SharedLibrary library = TL_TRY(SharedLibrary::open(kArchiveSoname));
  ArchiveLibrary la;
  // All or nothing: one symbol that cannot be bound fails the load, so callers need not test
  // single pointers for null.
  TL_TRY(allBound({
      library.bind("archive_read_new", la.read_new),
      library.bind("archive_read_free", la.read_free),
      library.bind("archive_read_support_filter_gzip", la.read_support_filter_gzip),
      library.bind("archive_read_support_format_tar", la.read_support_format_tar),
      library.bind("archive_read_support_format_raw", la.read_support_format_raw),
      library.bind("archive_read_open_memory", la.read_open_memory),
      library.bind("archive_read_open", la.read_open),
      library.bind("archive_read_header_position", la.read_header_position),
      library.bind("archive_read_next_header", la.read_next_header),
      library.bind("archive_read_data", la.read_data),
      library.bind("archive_filter_code", la.filter_code),
      library.bind("archive_error_string", la.error_string),
      library.bind("archive_entry_pathname", la.entry_pathname),
      library.bind("archive_entry_pathname_utf8", la.entry_pathname_utf8),
      library.bind("archive_entry_symlink", la.entry_symlink),
      library.bind("archive_entry_symlink_utf8", la.entry_symlink_utf8),
      library.bind("archive_entry_hardlink", la.entry_hardlink),
      library.bind("archive_entry_filetype", la.entry_filetype),
      library.bind("archive_entry_perm", la.entry_perm),
  }));
  return la;
}

}  // namespace

Result<const ArchiveLibrary*> archiveLibrary() {
  // Initialised once, even when threads call together. A failure is kept as well, so a library
  // installed later is not noticed until the process restarts. The returned pointer refers to this
  // static and must not be freed.
  static const Result<ArchiveLibrary> loaded = loadArchive();
  if (!loaded) return fail(loaded.error());
  return &*loaded;
}

}  // namespace tl::runtime
