#include "runtime/archive_extract.h"

#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/dir_handle.h"
#include "base/files.h"
#include "base/text.h"
#include "runtime/archive_library.h"

namespace tl::piruntime {

namespace {

constexpr const char* kInvalidGzipHeader = "gzip: invalid header";

Error readerError(const ArchiveLibrary& la, archive* a, std::string_view fallback) {
  const char* text = la.error_string(a);
  return Error(text != nullptr ? std::string(text) : std::string(fallback));
}

Error passesThroughLink(std::string_view stored_name) {
  return Error(fmt::format("entry {} passes through a symbolic link", quote(stored_name)));
}

std::vector<std::string> components(std::string_view clean_relative) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= clean_relative.size()) {
    size_t j = clean_relative.find('/', i);
    if (j == std::string_view::npos) j = clean_relative.size();
    if (j > i) parts.emplace_back(clean_relative.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

// Writes entries below one root. Folders are entered one component at a time
// with no-follow opens, so an entry can never be created through a link, even
// one that an earlier entry of the same archive made.
class TreeWriter {
 public:
  explicit TreeWriter(DirHandle root) : root_(std::move(root)) {}

  // The folder that holds the entry's last component, created as needed.
  Result<const DirHandle*> parentOf(const std::vector<std::string>& parts,
                                    std::string_view stored_name) {
    const size_t depth = parts.size() - 1;
    if (depth == 0) return &root_;
    std::string key;
    for (size_t i = 0; i < depth; ++i) key += parts[i] + "/";
    // Entries come grouped by folder; an open folder stays the same real
    // folder, since no entry removes or replaces anything.
    if (cached_ && cached_key_ == key) return &*cached_;
    std::optional<DirHandle> current;
    for (size_t i = 0; i < depth; ++i) {
      const DirHandle& from = current ? *current : root_;
      current = TL_TRY(enterFolder(from, parts[i], stored_name));
    }
    cached_ = std::move(current);
    cached_key_ = std::move(key);
    return &*cached_;
  }

  // Makes a folder entry and its parents; an existing link in its place
  // is refused like one on the way.
  Result<void> makeFolder(const std::vector<std::string>& parts, std::string_view stored_name) {
    const DirHandle* parent = TL_TRY(parentOf(parts, stored_name));
    TL_TRY(enterFolder(*parent, parts.back(), stored_name));
    return {};
  }

 private:
  static Result<DirHandle> enterFolder(const DirHandle& dir, const std::string& name,
                                       std::string_view stored_name) {
    auto child = dir.openChild(name);
    if (child) return child;
    if (systemErrno(child.error()) == ENOENT) {
      auto made = dir.makeChild(name, 0755);
      if (!made && systemErrno(made.error()) != EEXIST) return fail(made.error());
      child = dir.openChild(name);
      if (child) return child;
    }
    auto status = dir.childStatus(name);
    if (status && S_ISLNK(status->st_mode)) return fail(passesThroughLink(stored_name));
    if (status && !S_ISDIR(status->st_mode)) {
      return fail(systemError("mkdir", dir.childPath(name), ENOTDIR));
    }
    return fail(child.error());
  }

  DirHandle root_;
  std::optional<DirHandle> cached_;
  std::string cached_key_;
};

Result<void> copyEntryData(const ArchiveLibrary& la, archive* a, int fd, const std::string& path) {
  static constexpr size_t kBufferBytes = 256 * 1024;
  thread_local std::vector<char> buffer(kBufferBytes);
  for (;;) {
    const la_ssize_t n = la.read_data(a, buffer.data(), buffer.size());
    if (n == 0) return {};
    if (n < 0) return fail(readerError(la, a, "read archive entry"));
    TL_TRY(writeAll(fd, std::string_view(buffer.data(), static_cast<size_t>(n)), path));
  }
}

Result<void> writeRegularFile(const ArchiveLibrary& la, archive* a, archive_entry* entry,
                              const DirHandle& parent, const std::string& name) {
  const mode_t mode = (la.entry_perm(entry) & 0111) != 0 ? 0755 : 0644;
  UniqueFd fd = TL_TRY(parent.createFileExclusive(name, mode));
  const std::string path = parent.childPath(name);
  if (auto copied = copyEntryData(la, a, fd.get(), path); !copied) {
    std::ignore = fd.close(path);  // the copy error is the one to report
    return copied;
  }
  return fd.close(path);
}

// The tar type character of an entry that is neither file, link nor folder.
char unsupportedTypeOf(const ArchiveLibrary& la, archive_entry* entry) {
  if (la.entry_hardlink(entry) != nullptr) return '1';
  switch (la.entry_filetype(entry)) {
    case AE_IFCHR:
      return '3';
    case AE_IFBLK:
      return '4';
    case AE_IFIFO:
      return '6';
    default:
      return '?';
  }
}

std::string entryName(const ArchiveLibrary& la, archive_entry* entry) {
  const char* name = la.entry_pathname(entry);
  if (name == nullptr) name = la.entry_pathname_utf8(entry);
  return name != nullptr ? std::string(name) : std::string();
}

std::string linkTarget(const ArchiveLibrary& la, archive_entry* entry) {
  const char* target = la.entry_symlink(entry);
  if (target == nullptr) target = la.entry_symlink_utf8(entry);
  return target != nullptr ? std::string(target) : std::string();
}

}  // namespace

bool local(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  const std::string clean = cleanPath(name);
  return clean != ".." && !clean.starts_with("../");
}

struct PlacedLink {
  std::string stored;    // the entry's name as stored
  std::string relative;  // cleaned, relative to the root
  std::string target;
};

// A link target that stays inside the root by lexical cleaning may still
// climb out through another link ("d/up" -> "..", "d/out" -> "up/.."). Once
// every entry is in place, each target is walked component by component and
// refused when it steps through a link of the tree on its way.
Result<void> checkLinkWalks(const std::string& root, const std::vector<PlacedLink>& links) {
  for (const auto& link : links) {
    std::vector<std::string> walked =
        components(dirName(link.relative) == "." ? std::string() : dirName(link.relative));
    const auto steps = components(link.target);
    for (size_t i = 0; i < steps.size(); ++i) {
      if (steps[i] == ".") continue;
      if (steps[i] == "..") {
        if (walked.empty()) break;  // already refused when the link was made
        walked.pop_back();
        continue;
      }
      walked.push_back(steps[i]);
      if (i + 1 == steps.size()) break;
      std::string path = root;
      for (const auto& part : walked) path += "/" + part;
      if (auto st = lstatPath(path); st && S_ISLNK(st->st_mode)) {
        return fail(fmt::format("symlink {} -> {} leaves the runtime folder", quote(link.stored),
                                quote(link.target)));
      }
    }
  }
  return {};
}

Result<void> extract(std::string_view bytes, const std::string& root) {
  // The gzip magic and the deflate method, as a gzip reader checks first.
  if (bytes.size() < 10 || bytes[0] != '\x1f' || bytes[1] != '\x8b' || bytes[2] != '\x08') {
    return fail(kInvalidGzipHeader);
  }
  auto loaded = archiveLibrary();
  if (!loaded)
    return fail(Error::wrapped("cannot start the archive reader: " + loaded.error().message(),
                               loaded.error()));
  const ArchiveLibrary& la = **loaded;
  std::unique_ptr<archive, decltype(&archive_read_free)> reader(la.read_new(), la.read_free);
  if (!reader) return fail("cannot start the archive reader");
  archive* a = reader.get();
  la.read_support_filter_gzip(a);
  la.read_support_format_tar(a);
  if (la.read_open_memory(a, bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return fail(readerError(la, a, kInvalidGzipHeader));
  }
  if (la.filter_code(a, 0) != ARCHIVE_FILTER_GZIP) return fail(kInvalidGzipHeader);

  TreeWriter writer(TL_TRY(DirHandle::open(root)));
  std::vector<PlacedLink> links;
  for (;;) {
    archive_entry* entry = nullptr;
    const int status = la.read_next_header(a, &entry);
    if (status == ARCHIVE_EOF) return checkLinkWalks(root, links);
    if (status < ARCHIVE_WARN) return fail(readerError(la, a, "read archive header"));

    const std::string stored = entryName(la, entry);
    std::string_view relative = stored;
    if (relative.starts_with("./")) relative.remove_prefix(2);
    if (relative.empty() || relative == ".") continue;
    if (!local(relative)) {
      return fail(fmt::format("entry {} leaves the runtime folder", quote(stored)));
    }
    const auto parts = components(cleanPath(relative));

    if (la.entry_hardlink(entry) != nullptr) {
      return fail(fmt::format("entry {} has unsupported type {}", quote(stored),
                              quote(std::string(1, '1'))));
    }
    switch (la.entry_filetype(entry)) {
      case AE_IFREG: {
        const DirHandle* parent = TL_TRY(writer.parentOf(parts, stored));
        TL_TRY(writeRegularFile(la, a, entry, *parent, parts.back()));
        break;
      }
      case AE_IFLNK: {
        const std::string target = linkTarget(la, entry);
        if (target.starts_with('/') || !local(joinPath(dirName(relative), target))) {
          return fail(fmt::format("symlink {} -> {} leaves the runtime folder", quote(stored),
                                  quote(target)));
        }
        const DirHandle* parent = TL_TRY(writer.parentOf(parts, stored));
        TL_TRY(parent->createSymlink(parts.back(), target));
        links.push_back({stored, cleanPath(relative), target});
        break;
      }
      case AE_IFDIR:
        TL_TRY(writer.makeFolder(parts, stored));
        break;
      default:
        return fail(fmt::format("entry {} has unsupported type {}", quote(stored),
                                quote(std::string(1, unsupportedTypeOf(la, entry)))));
    }
  }
}

}  // namespace tl::piruntime
