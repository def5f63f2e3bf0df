/*
 * Builds archives in memory by letting libarchive's writer append its output to a string.
 * writeArchive turns the entry list into a tar, gzipped on the way out if asked. Type flags that
 * the writer would not produce are patched into the finished plain tar, so makeTarGz takes a
 * detour for them: makeTar first, then gzipBytes. Failures of the writer become exceptions through
 * check.
 */
#include "support/pi_archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace tl::testing {

namespace {

// The out pointer is the string given to archive_write_open. Returning the full length tells
// libarchive that the whole block was taken.
la_ssize_t appendTo(archive*, void* out, const void* buffer, size_t length) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(buffer), length);
  return static_cast<la_ssize_t>(length);
}

void check(archive* a, int status) {
  // Status codes get more negative with severity, so a warning passes and anything worse throws
  // with the writer's own message.
  if (status < ARCHIVE_WARN) throw std::runtime_error(archive_error_string(a));
}

// Gzip at its fastest level: how well a test archive is compressed makes no
// difference to the reader, and the largest ones (a hundred thousand
// entries, 64 MiB of zeros) are otherwise most of their test's time.
void addFastGzip(archive* a) {
  check(a, archive_write_add_filter_gzip(a));
  check(a, archive_write_set_filter_option(a, "gzip", "compression-level", "1"));
}

// Sets the type flag of the ustar header named `name` (a short name, as the
// header itself holds it) and mends the header's checksum.
void patchType(std::string& tar, const std::string& name, char type) {
  // Steps through all 512-byte blocks, file content included; the name and the type '0' together
  // pick out the header. An entry already given another type no longer matches, so entries that
  // share a name are patched one after the other.
  for (size_t at = 0; at + 512 <= tar.size(); at += 512) {
    char* header = tar.data() + at;
    // A name that fills all 100 bytes has no terminating zero, hence strnlen.
    if (std::string(header, strnlen(header, 100)) != name || header[156] != '0') continue;
    header[156] = type;
    // The tar checksum is taken with its own field filled with spaces. The sum is at most 512 *
    // 255 = 130560, octal 377000, so six digits are enough; a zero byte follows them and the
    // eighth byte stays a space.
    std::memset(header + 148, ' ', 8);
    unsigned sum = 0;
    for (size_t i = 0; i < 512; ++i) sum += static_cast<unsigned char>(header[i]);
    std::snprintf(header + 148, 8, "%06o", sum);
    return;
  }
  throw std::runtime_error("no header to patch for " + name);
}

std::string writeArchive(const std::vector<TarEntry>& entries, TarFormat format, bool gzip) {
  // Declared before the writer so that it is destroyed after it: the writer holds a pointer to
  // this string until it is freed.
  std::string out;
  std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(),
                                                                 archive_write_free);
  archive* a = writer.get();
  if (gzip) addFastGzip(a);
  switch (format) {
    case TarFormat::Pax:
      check(a, archive_write_set_format_pax_restricted(a));
      break;
    case TarFormat::Gnu:
      check(a, archive_write_set_format_gnutar(a));
      break;
    case TarFormat::Ustar:
      check(a, archive_write_set_format_ustar(a));
      break;
  }
  // No padding after the gzip stream: a cut archive must really be cut.
  check(a, archive_write_set_bytes_in_last_block(a, 1));
  check(a, archive_write_open(a, &out, nullptr, appendTo, nullptr));
  for (const auto& e : entries) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                        archive_entry_free);
    archive_entry* h = entry.get();
    archive_entry_set_pathname(h, e.name.c_str());
    archive_entry_set_perm(h, static_cast<mode_t>(e.mode));
    // A fixed time keeps the time of the test run out of the headers.
    archive_entry_set_mtime(h, 0, 0);
    switch (e.kind) {
      case TarEntry::Kind::File:
        archive_entry_set_filetype(h, AE_IFREG);
        // The size goes into the header before any content is written, so it must match what
        // follows; zeros takes precedence over data.
        archive_entry_set_size(
            h, static_cast<la_int64_t>(e.zeros > 0 ? e.zeros : uint64_t{e.data.size()}));
        // Names the last byte as the only stored region. With zeros at 1048576 that is offset
        // 1048575, and everything before it is a hole.
        if (e.sparse) archive_entry_sparse_add_entry(h, static_cast<la_int64_t>(e.zeros) - 1, 1);
        break;
      case TarEntry::Kind::Folder:
        archive_entry_set_filetype(h, AE_IFDIR);
        break;
      case TarEntry::Kind::Symlink:
        archive_entry_set_filetype(h, AE_IFLNK);
        archive_entry_set_symlink(h, e.data.c_str());
        break;
      case TarEntry::Kind::Hardlink:
        // A hard link is a regular file with a link target; it gets no size and no content.
        archive_entry_set_filetype(h, AE_IFREG);
        archive_entry_set_hardlink(h, e.data.c_str());
        break;
      case TarEntry::Kind::CharDevice:
        archive_entry_set_filetype(h, AE_IFCHR);
        archive_entry_set_rdev(h, 0x0103);
        break;
      case TarEntry::Kind::BlockDevice:
        archive_entry_set_filetype(h, AE_IFBLK);
        archive_entry_set_rdev(h, 0x0801);
        break;
      case TarEntry::Kind::Fifo:
        archive_entry_set_filetype(h, AE_IFIFO);
        break;
    }
    check(a, archive_write_header(a, h));
    // For links, data is the target and already in the header, so only files write it as content.
    if (e.kind == TarEntry::Kind::File && !e.data.empty()) {
      // archive_write_data returns a byte count or a negative value; passing ARCHIVE_FATAL makes
      // check throw with the writer's message.
      if (archive_write_data(a, e.data.data(), e.data.size()) < 0) check(a, ARCHIVE_FATAL);
    }
    // A sparse file's writer takes the whole content too and stores only the
    // byte outside its hole.
    if (e.zeros > 0) {
      const std::string piece(1 << 20, '\0');
      for (uint64_t left = e.zeros; left > 0;) {
        // Pieces are at most 1 MiB: 2.5 MiB of zeros go out as 1, 1 and 0.5 MiB.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, piece.size()));
        if (archive_write_data(a, piece.data(), n) < 0) check(a, ARCHIVE_FATAL);
        left -= n;
      }
    }
  }
  // Closing writes the end of the archive and flushes the gzip filter, so the string is complete
  // only after this. Closing explicitly also lets a late failure throw.
  check(a, archive_write_close(a));
  return out;
}

}  // namespace

std::string makeTar(const std::vector<TarEntry>& entries, TarFormat format) {
  std::string tar = writeArchive(entries, format, false);
  for (const auto& e : entries) {
    // Entries are patched in list order, each by its name as stored in the header.
    if (e.storedType != 0) patchType(tar, e.name, e.storedType);
  }
  return tar;
}

std::string makeTarGz(const std::vector<TarEntry>& entries, TarFormat format) {
  for (const auto& e : entries) {
    // Headers cannot be edited inside a gzip stream, so one such entry is enough to send the whole
    // archive through the plain tar.
    if (e.storedType != 0) return gzipBytes(makeTar(entries, format));
  }
  return writeArchive(entries, format, true);
}

std::string gzipBytes(const std::string& raw) {
  std::string out;
  std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(),
                                                                 archive_write_free);
  archive* a = writer.get();
  addFastGzip(a);
  // The raw format writes the content of its single entry with no header around it, so the output
  // is just the gzip stream of the given bytes. The entry's name is needed only for the writer's
  // interface.
  check(a, archive_write_set_format_raw(a));
  check(a, archive_write_set_bytes_in_last_block(a, 1));
  check(a, archive_write_open(a, &out, nullptr, appendTo, nullptr));
  std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                      archive_entry_free);
  archive_entry_set_pathname(entry.get(), "data");
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  archive_entry_set_size(entry.get(), static_cast<la_int64_t>(raw.size()));
  check(a, archive_write_header(a, entry.get()));
  if (!raw.empty() && archive_write_data(a, raw.data(), raw.size()) < 0) check(a, ARCHIVE_FATAL);
  check(a, archive_write_close(a));
  return out;
}

// Failing to create or to fill the file throws with the error's own message. On success the
// descriptor's ownership moves to the caller.
UniqueFd archiveFile(const std::string& bytes) {
  auto file = createUnlinkedFile(std::filesystem::temp_directory_path().string(), "archive-*");
  if (!file) throw std::runtime_error(file.error().message());
  if (auto written = writeAll(file->fd.get(), bytes, file->path); !written) {
    throw std::runtime_error(written.error().message());
  }
  return std::move(file->fd);
}

// Folders come before what they contain. The version is put into the JSON text as it is, so it
// must be valid inside a quoted string.
std::vector<TarEntry> fakePiTree(const std::string& version, int cliMode) {
  const std::string package = kPiPackage;
  return {
      {TarEntry::Kind::Folder, "node_modules/", "", 0755},
      {TarEntry::Kind::Folder, package + "/", "", 0755},
      {TarEntry::Kind::File, package + "/package.json",
       "{\"name\": \"@earendil-works/pi-coding-agent\", \"version\": \"" + version + "\"}\n", 0644},
      {TarEntry::Kind::Folder, package + "/dist/", "", 0755},
      {TarEntry::Kind::File, package + "/dist/cli.js", "#!/usr/bin/env node\nconsole.log('pi');\n",
       cliMode},
  };
}

}  // namespace tl::testing
