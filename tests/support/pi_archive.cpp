#include "support/pi_archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <stdexcept>

namespace tl::testing {

namespace {

la_ssize_t appendTo(archive*, void* out, const void* buffer, size_t length) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(buffer), length);
  return static_cast<la_ssize_t>(length);
}

void check(archive* a, int status) {
  if (status < ARCHIVE_WARN) throw std::runtime_error(archive_error_string(a));
}

}  // namespace

std::string makeTarGz(const std::vector<TarEntry>& entries, TarFormat format) {
  std::string out;
  std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(),
                                                                 archive_write_free);
  archive* a = writer.get();
  check(a, archive_write_add_filter_gzip(a));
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
    archive_entry_set_mtime(h, 0, 0);
    switch (e.kind) {
      case TarEntry::Kind::File:
        archive_entry_set_filetype(h, AE_IFREG);
        archive_entry_set_size(h, static_cast<la_int64_t>(e.data.size()));
        break;
      case TarEntry::Kind::Folder:
        archive_entry_set_filetype(h, AE_IFDIR);
        break;
      case TarEntry::Kind::Symlink:
        archive_entry_set_filetype(h, AE_IFLNK);
        archive_entry_set_symlink(h, e.data.c_str());
        break;
      case TarEntry::Kind::Hardlink:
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
    if (e.kind == TarEntry::Kind::File && !e.data.empty()) {
      if (archive_write_data(a, e.data.data(), e.data.size()) < 0) check(a, ARCHIVE_FATAL);
    }
  }
  check(a, archive_write_close(a));
  return out;
}

std::vector<TarEntry> fakePiTree(const std::string& version, int cli_mode) {
  const std::string package = kPiPackage;
  return {
      {TarEntry::Kind::Folder, "node_modules/", "", 0755},
      {TarEntry::Kind::Folder, package + "/", "", 0755},
      {TarEntry::Kind::File, package + "/package.json",
       "{\"name\": \"@earendil-works/pi-coding-agent\", \"version\": \"" + version + "\"}\n", 0644},
      {TarEntry::Kind::Folder, package + "/dist/", "", 0755},
      {TarEntry::Kind::File, package + "/dist/cli.js", "#!/usr/bin/env node\nconsole.log('pi');\n",
       cli_mode},
  };
}

}  // namespace tl::testing
