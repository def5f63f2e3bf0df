#include "runtime/archive_extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/dir_handle.h"
#include "base/files.h"
#include "base/termination_signals.h"
#include "base/text.h"
#include "runtime/tar_headers.h"

namespace tl::runtime {

namespace {

constexpr const char* kInvalidGzipHeader = "gzip: invalid header";
// How much of the archive file is read at a time.
constexpr size_t kReadBlockBytes = 256 * 1024;

Error readerError(archive* a, std::string_view fallback) {
  const char* text = archive_error_string(a);
  return Error(text != nullptr ? std::string(text) : std::string(fallback));
}

Error passesThroughLink(std::string_view storedName) {
  return Error(fmt::format("entry {} passes through a symbolic link", quote(storedName)));
}

// Writes entries below one root. Folders are entered one component at a time
// with no-follow opens, so an entry can never be created through a link, even
// one that an earlier entry of the same archive made.
class TreeWriter {
 public:
  explicit TreeWriter(DirHandle root) : root_(std::move(root)) {}

  // The folder that holds the entry's last component, created as needed.
  Result<const DirHandle*> parentOf(const std::vector<std::string>& parts,
                                    std::string_view storedName) {
    const size_t depth = parts.size() - 1;
    if (depth == 0) return &root_;
    std::string key;
    for (size_t i = 0; i < depth; ++i) key += parts[i] + "/";
    // Entries come grouped by folder; an open folder stays the same real
    // folder, since no entry removes or replaces anything.
    if (cached_ && cachedKey_ == key) return &*cached_;
    std::optional<DirHandle> current;
    for (size_t i = 0; i < depth; ++i) {
      const DirHandle& from = current ? *current : root_;
      current = TL_TRY(enterFolder(from, parts[i], storedName));
    }
    cached_ = std::move(current);
    cachedKey_ = std::move(key);
    return &*cached_;
  }

  // Makes a folder entry and its parents; an existing link in its place
  // is refused like one on the way.
  Result<void> makeFolder(const std::vector<std::string>& parts, std::string_view storedName) {
    const DirHandle* parent = TL_TRY(parentOf(parts, storedName));
    TL_TRY(enterFolder(*parent, parts.back(), storedName));
    return {};
  }

 private:
  static Result<DirHandle> enterFolder(const DirHandle& dir, const std::string& name,
                                       std::string_view storedName) {
    auto child = dir.openChild(name);
    if (child) return child;
    if (systemErrno(child.error()) == ENOENT) {
      auto made = dir.makeChild(name, 0755);
      if (!made && systemErrno(made.error()) != EEXIST) return fail(made.error());
      child = dir.openChild(name);
      if (child) return child;
    }
    auto status = dir.childStatus(name);
    if (status && S_ISLNK(status->st_mode)) return fail(passesThroughLink(storedName));
    if (status && !S_ISDIR(status->st_mode)) {
      return fail(systemError("mkdir", dir.childPath(name), ENOTDIR));
    }
    return fail(child.error());
  }

  DirHandle root_;
  std::optional<DirHandle> cached_;
  std::string cachedKey_;
};

// The tar layer reads the gzip layer's output through this, so that every
// byte also passes the header scan before the tar reader sees it.
struct DecompressedSource {
  archive* gzip = nullptr;
  std::vector<char> buffer = std::vector<char>(256 * 1024);
  TarHeaderScan scan{};
  std::optional<Error> failure{};  // the gzip layer's own read error
};

la_ssize_t readDecompressed(archive*, void* client, const void** out) {
  auto* source = static_cast<DecompressedSource*>(client);
  const la_ssize_t n =
      archive_read_data(source->gzip, source->buffer.data(), source->buffer.size());
  if (n < 0) {
    source->failure = readerError(source->gzip, "read archive");
    return ARCHIVE_FATAL;
  }
  source->scan.feed(std::string_view(source->buffer.data(), static_cast<size_t>(n)));
  *out = source->buffer.data();
  return n;
}

Error unsupportedType(std::string_view storedName, char type) {
  return Error(fmt::format("entry {} has unsupported type {}", quote(storedName),
                           quote(std::string(1, type))));
}

// Why the tar reader stopped: the gzip layer's error, an entry of a type the
// reader library cannot even parse, or the reader's own words.
Error tarReaderError(const DecompressedSource& source, archive* tar, uint64_t from,
                     std::string_view fallback) {
  if (source.failure) return *source.failure;
  if (auto entry = source.scan.unsupportedFrom(from)) {
    return unsupportedType(entry->name, entry->type);
  }
  return readerError(tar, fallback);
}

// What the entries unpacked so far add up to, against the caps.
class UnpackBudget {
 public:
  explicit UnpackBudget(const UnpackLimits& limits) : limits_(limits) {}

  Result<void> takeEntry() {
    if (++entries_ > limits_.entries) {
      return fail(fmt::format("the archive holds more than {} entries", limits_.entries));
    }
    return {};
  }
  // Whether `bytes` more of file data fit.
  Result<void> allowBytes(uint64_t bytes, std::string_view storedName) const {
    if (bytes > limits_.bytes - bytes_) {
      return fail(fmt::format("entry {} takes the unpacked tree past {} bytes", quote(storedName),
                              limits_.bytes));
    }
    return {};
  }
  Result<void> takeBytes(uint64_t bytes, std::string_view storedName) {
    TL_TRY(allowBytes(bytes, storedName));
    bytes_ += bytes;
    return {};
  }

 private:
  UnpackLimits limits_;
  uint64_t entries_ = 0;
  uint64_t bytes_ = 0;
};

Result<void> copyEntryData(const DecompressedSource& source, archive* a, int fd,
                           const std::string& path, uint64_t entryStart,
                           std::string_view storedName, UnpackBudget& budget) {
  static constexpr size_t kBufferBytes = 256 * 1024;
  thread_local std::vector<char> buffer(kBufferBytes);
  for (;;) {
    const la_ssize_t n = archive_read_data(a, buffer.data(), buffer.size());
    if (n == 0) return {};
    if (n < 0) return fail(tarReaderError(source, a, entryStart + 1, "read archive entry"));
    TL_TRY(budget.takeBytes(static_cast<uint64_t>(n), storedName));
    TL_TRY(writeAll(fd, std::string_view(buffer.data(), static_cast<size_t>(n)), path));
  }
}

Result<void> writeRegularFile(const DecompressedSource& source, archive* a, archive_entry* entry,
                              const DirHandle& parent, const std::string& name, uint64_t entryStart,
                              std::string_view storedName, UnpackBudget& budget) {
  // Refused before anything is written when the header alone says too much;
  // the bytes themselves are counted as they arrive.
  const auto announced = static_cast<uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0));
  TL_TRY(budget.allowBytes(announced, storedName));
  const mode_t mode = (archive_entry_perm(entry) & 0111) != 0 ? 0755 : 0644;
  UniqueFd fd = TL_TRY(parent.createFileExclusive(name, mode));
  const std::string path = parent.childPath(name);
  if (auto copied = copyEntryData(source, a, fd.get(), path, entryStart, storedName, budget);
      !copied) {
    std::ignore = fd.close(path);  // the copy error is the one to report
    return copied;
  }
  return fd.close(path);
}

Error linkLeaves(std::string_view stored, std::string_view target) {
  return Error(
      fmt::format("symlink {} -> {} leaves the runtime folder", quote(stored), quote(target)));
}

std::string entryName(archive_entry* entry) {
  const char* name = archive_entry_pathname(entry);
  if (name == nullptr) name = archive_entry_pathname_utf8(entry);
  return name != nullptr ? std::string(name) : std::string();
}

std::string linkTarget(archive_entry* entry) {
  const char* target = archive_entry_symlink(entry);
  if (target == nullptr) target = archive_entry_symlink_utf8(entry);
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
// refused when it steps through a link of the tree on its way, climbs above
// the root, or passes a component whose status cannot be read (a path too
// long to look at is not known to be free of links).
Result<void> checkLinkWalks(const std::string& root, const std::vector<PlacedLink>& links) {
  for (const auto& link : links) {
    const std::string folder = dirName(link.relative);
    std::vector<std::string> walked = pathComponents(folder == "." ? std::string() : folder);
    const auto steps = pathComponents(link.target);
    for (size_t i = 0; i < steps.size(); ++i) {
      if (steps[i] == ".") continue;
      if (steps[i] == "..") {
        if (walked.empty()) return fail(linkLeaves(link.stored, link.target));
        walked.pop_back();
        continue;
      }
      walked.push_back(steps[i]);
      if (i + 1 == steps.size()) break;
      std::string path = root;
      for (const auto& part : walked) path += "/" + part;
      auto st = lstatPath(path);
      if (!st) {
        if (isNotFound(st.error())) continue;
        return fail(wrap(st.error(),
                         fmt::format("symlink {} -> {}", quote(link.stored), quote(link.target))));
      }
      if (S_ISLNK(st->st_mode)) return fail(linkLeaves(link.stored, link.target));
    }
  }
  return {};
}

// The gzip magic and the deflate method, as a gzip reader checks first.
Result<void> checkGzipHeader(int archive) {
  char head[10];
  size_t got = 0;
  while (got < sizeof head) {
    const ssize_t n = ::pread(archive, head + got, sizeof head - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(systemError("read", "Pi runtime archive", errno));
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got < sizeof head || head[0] != '\x1f' || head[1] != '\x8b' || head[2] != '\x08') {
    return fail(kInvalidGzipHeader);
  }
  if (::lseek(archive, 0, SEEK_SET) != 0) {
    return fail(systemError("seek", "Pi runtime archive", errno));
  }
  return {};
}

Result<void> extract(int archiveFile, const std::string& root, const UnpackLimits& limits) {
  TL_TRY(checkGzipHeader(archiveFile));
  using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;

  // Two readers: the gzip layer as one raw stream, and the tar layer on top
  // of it through the header scan.
  Reader gzip(archive_read_new(), archive_read_free);
  if (!gzip) return fail("cannot start the archive reader");
  archive_read_support_filter_gzip(gzip.get());
  archive_read_support_format_raw(gzip.get());
  if (archive_read_open_fd(gzip.get(), archiveFile, kReadBlockBytes) != ARCHIVE_OK) {
    return fail(readerError(gzip.get(), kInvalidGzipHeader));
  }
  if (archive_filter_code(gzip.get(), 0) != ARCHIVE_FILTER_GZIP) return fail(kInvalidGzipHeader);
  archive_entry* stream = nullptr;
  if (archive_read_next_header(gzip.get(), &stream) < ARCHIVE_WARN) {
    return fail(readerError(gzip.get(), kInvalidGzipHeader));
  }

  DecompressedSource source{.gzip = gzip.get()};
  Reader tar(archive_read_new(), archive_read_free);
  if (!tar) return fail("cannot start the archive reader");
  archive* a = tar.get();
  archive_read_support_format_tar(a);
  if (archive_read_open(a, &source, nullptr, readDecompressed, nullptr) != ARCHIVE_OK) {
    return fail(tarReaderError(source, a, 0, "read archive header"));
  }

  TreeWriter writer(TL_TRY(DirHandle::open(root)));
  UnpackBudget budget(limits);
  std::vector<PlacedLink> links;
  uint64_t nextFrom = 0;
  for (;;) {
    // Ctrl+C or SIGTERM: stop here, so that the caller removes what was made.
    if (terminationRequested()) return fail("interrupted");
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(a, &entry);
    if (status == ARCHIVE_EOF) return checkLinkWalks(root, links);
    if (status < ARCHIVE_WARN) {
      return fail(tarReaderError(source, a, nextFrom, "read archive header"));
    }
    const auto start = static_cast<uint64_t>(archive_read_header_position(a));
    nextFrom = start + 1;
    const std::string stored = entryName(entry);
    TL_TRY(budget.takeEntry());
    // Each entry the reader returns must be one the scan saw begin there: a
    // reader and a scan that disagree about where headers lie means a stream
    // built to show each of them something else.
    const auto scanned = source.scan.entryAt(start);
    if (!scanned) {
      return fail(
          fmt::format("entry {}: damaged tar archive (headers out of step)", quote(stored)));
    }

    std::string_view relative = stored;
    if (relative.starts_with("./")) relative.remove_prefix(2);
    if (relative.empty() || relative == ".") continue;
    if (!local(relative)) {
      return fail(fmt::format("entry {} leaves the runtime folder", quote(stored)));
    }
    const std::string clean = cleanPath(relative);
    const auto parts = pathComponents(clean);

    if (!supportedTarType(scanned->type)) return fail(unsupportedType(stored, scanned->type));
    if (archive_entry_hardlink(entry) != nullptr) return fail(unsupportedType(stored, '1'));
    switch (archive_entry_filetype(entry)) {
      case AE_IFREG: {
        const DirHandle* parent = TL_TRY(writer.parentOf(parts, stored));
        TL_TRY(writeRegularFile(source, a, entry, *parent, parts.back(), start, stored, budget));
        break;
      }
      case AE_IFLNK: {
        const std::string target = linkTarget(entry);
        // Checked from the folder of the name the link is made at: a stored
        // name may change under cleaning ("a/x/.." is made as "a").
        const std::string folder = dirName(clean);
        if (target.starts_with('/') || !local(joinPath(folder == "." ? "" : folder, target))) {
          return fail(linkLeaves(stored, target));
        }
        const DirHandle* parent = TL_TRY(writer.parentOf(parts, stored));
        TL_TRY(parent->createSymlink(parts.back(), target));
        links.push_back({stored, clean, target});
        break;
      }
      case AE_IFDIR:
        TL_TRY(writer.makeFolder(parts, stored));
        break;
      default:
        return fail(unsupportedType(stored, '?'));
    }
  }
}

}  // namespace tl::runtime
