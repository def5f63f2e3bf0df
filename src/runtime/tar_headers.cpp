/*
 * Walks a tar stream as slices of any length arrive and queues one record for each ordinary entry.
 * feed gathers a 512-byte block, headerComplete reads it and sets how many data bytes follow, and
 * those are skipped or, for 'x' and 'L' headers, collected for extensionComplete. A name or size
 * found there waits in longName_ or paxSize_ until the next ordinary header uses and clears it.
 * Lookups go by stream position, and entryAt drops what lies before, so its positions must not go
 * backwards.
 */
#include "runtime/tar_headers.h"

#include <algorithm>

namespace tl::runtime {

namespace {

constexpr size_t kBlock = 512;
// Names longer than this are cut in messages; the reader library refuses far
// shorter ones anyway.
constexpr size_t kMaxExtensionBytes = 1 << 20;

// A field that fills its whole width has no NUL; find then gives npos and the minimum keeps all of
// it.
std::string_view field(std::string_view block, size_t offset, size_t length) {
  std::string_view f = block.substr(offset, length);
  return f.substr(0, std::min(f.find('\0'), f.size()));
}

// A numeric header field: octal text, or base-256 when the high bit of the
// first byte is set. Negative or unreadable values count as 0.
uint64_t numericField(std::string_view block, size_t offset, size_t length) {
  std::string_view f = block.substr(offset, length);
  const auto first = static_cast<unsigned char>(f.front());
  if ((first & 0x80) != 0) {
    if ((first & 0x40) != 0) return 0;  // negative
    uint64_t value = first & 0x3f;
    for (size_t i = 1; i < f.size(); ++i) {
      // Tested before the shift, so an oversized value sticks at the maximum instead of losing its
      // top bits and looking small.
      if (value > (UINT64_MAX >> 8)) return UINT64_MAX;
      value = (value << 8) | static_cast<unsigned char>(f[i]);
    }
    return value;
  }
  size_t i = 0;
  while (i < f.size() && (f[i] == ' ' || f[i] == '\0')) ++i;
  uint64_t value = 0;
  // Reading ends at the first byte that is no octal digit: "0000644" and a NUL give 420, a blank
  // field gives 0.
  for (; i < f.size() && f[i] >= '0' && f[i] <= '7'; ++i) {
    if (value > (UINT64_MAX >> 3)) return UINT64_MAX;
    value = value * 8 + static_cast<uint64_t>(f[i] - '0');
  }
  return value;
}

// The stored checksum against the sum of the block with its checksum field
// read as blanks; old writers summed signed bytes, so either sum is taken.
bool checksumMatches(std::string_view block) {
  const uint64_t stored = numericField(block, 148, 8);
  uint64_t unsignedSum = 0;
  int64_t signedSum = 0;
  for (size_t i = 0; i < kBlock; ++i) {
    // The two sums differ only for bytes from 0x80 up: 0xD0 adds 208 to one and -48 to the other.
    const char c = (i >= 148 && i < 156) ? ' ' : block[i];
    unsignedSum += static_cast<unsigned char>(c);
    signedSum += static_cast<signed char>(c);
  }
  return stored == unsignedSum || static_cast<int64_t>(stored) == signedSum;
}

// Rounds up to whole blocks: 0 stays 0, 1 and 512 give 512, 513 gives 1024. The guard keeps the
// addition from wrapping round to a small size.
uint64_t padded(uint64_t size) {
  if (size > UINT64_MAX - kBlock) return UINT64_MAX;
  return (size + kBlock - 1) / kBlock * kBlock;
}

// These headers describe a later entry and get no record of their own. Only 'x' and 'L' data is
// read; that of 'g' and 'K' is skipped.
bool isExtension(char type) {
  return type == 'x' || type == 'g' || type == 'L' || type == 'K';
}

}  // namespace

bool supportedTarType(char type) {
  return type == '0' || type == '\0' || type == '2' || type == '5';
}

void TarHeaderScan::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    // Done keeps this value, so it swallows the rest of the stream while offset_ goes on counting.
    size_t taken = bytes.size();
    switch (state_) {
      case State::Done:
        break;
      case State::Header:
        taken = std::min(kBlock - block_.size(), bytes.size());
        block_.append(bytes.substr(0, taken));
        break;
      case State::Skip:
      case State::Extension:
        taken = static_cast<size_t>(std::min<uint64_t>(remaining_, bytes.size()));
        // Bytes past the cap are not stored but still count against remaining_, so the scan stays
        // in step with the next header.
        if (state_ == State::Extension && extension_.size() < kMaxExtensionBytes) {
          extension_.append(
              bytes.substr(0, std::min(taken, kMaxExtensionBytes - extension_.size())));
        }
        remaining_ -= taken;
        break;
    }
    // Must come before headerComplete, which finds the start of the block just filled as offset_ -
    // kBlock.
    offset_ += taken;
    bytes.remove_prefix(taken);
    if (state_ == State::Header && block_.size() == kBlock) {
      headerComplete();
      block_.clear();
    } else if (state_ == State::Skip && remaining_ == 0) {
      state_ = State::Header;
    } else if (state_ == State::Extension && remaining_ == 0) {
      extensionComplete();
      state_ = State::Header;
    }
  }
}

void TarHeaderScan::headerComplete() {
  const std::string_view block = block_;
  // The end of the archive, or a block the reader library will call damaged:
  // either way there is nothing more to follow.
  if (std::all_of(block.begin(), block.end(), [](char c) { return c == '\0'; }) ||
      !checksumMatches(block)) {
    state_ = State::Done;
    return;
  }
  // Only the first header of a group sets the start. With an 'x' header at 1024, its data at 1536
  // and the file's header at 2048, the entry starts at 1024.
  if (!groupStart_) groupStart_ = offset_ - kBlock;
  const char type = block[156];
  uint64_t size = numericField(block, 124, 12);
  // A size from a pax record replaces the header's own, but only for the entry it describes, not
  // for another extension header in between.
  if (!isExtension(type) && paxSize_) size = *paxSize_;
  remaining_ = padded(size);

  if (type == 'x' || type == 'L') {
    extensionType_ = type;
    extensionSize_ = size;
    extension_.clear();
    state_ = State::Extension;
    if (remaining_ == 0) {
      extensionComplete();
      state_ = State::Header;
    }
    return;
  }
  state_ = remaining_ == 0 ? State::Header : State::Skip;
  // Leaves the group start and any pending name or size in place for the entry still to come.
  if (isExtension(type)) return;

  std::string name;
  if (longName_) {
    name = *longName_;
  } else {
    name = std::string(field(block, 0, 100));
    // POSIX ustar keeps a name prefix; the GNU layout uses those bytes otherwise.
    if (block.substr(257, 6) == std::string_view("ustar\0", 6)) {
      const std::string_view prefix = field(block, 345, 155);
      if (!prefix.empty()) name = std::string(prefix) + "/" + name;
    }
  }
  entries_.push_back({*groupStart_, std::move(name), type});
  // Cleared after each entry, or its start, name and size would pass to the next one.
  groupStart_.reset();
  longName_.reset();
  paxSize_.reset();
}

void TarHeaderScan::extensionComplete() {
  std::string_view data = extension_;
  // Cuts off the block padding, which holds no records; data stored only up to the cap is taken as
  // far as it goes.
  data = data.substr(0, static_cast<size_t>(std::min<uint64_t>(extensionSize_, data.size())));
  if (extensionType_ == 'L') {
    longName_ = std::string(data.substr(0, std::min(data.find('\0'), data.size())));
    return;
  }
  // Records of "<length> <key>=<value>\n", the length counting the whole record.
  while (!data.empty()) {
    const size_t blank = data.find(' ');
    if (blank == std::string_view::npos) return;
    uint64_t length = 0;
    for (char c : data.substr(0, blank)) {
      // Checking the length before each further digit also keeps the multiplication from
      // overflowing. A malformed record ends the reading, and values found before it stand.
      if (c < '0' || c > '9' || length > data.size()) return;
      length = length * 10 + static_cast<uint64_t>(c - '0');
    }
    if (length <= blank + 1 || length > data.size()) return;
    // For "12 path=a/b" and its line feed, blank is 2 and the record is the 9 bytes after it. The
    // lower bound above keeps this subtraction from wrapping.
    std::string_view record = data.substr(blank + 1, static_cast<size_t>(length) - blank - 1);
    data.remove_prefix(static_cast<size_t>(length));
    if (record.ends_with('\n')) record.remove_suffix(1);
    const size_t equals = record.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = record.substr(0, equals);
    const std::string_view value = record.substr(equals + 1);
    if (key == "path") {
      longName_ = std::string(value);
    } else if (key == "size") {
      uint64_t size = 0;
      for (char c : value) {
        if (c < '0' || c > '9' || size > (UINT64_MAX / 10)) break;
        size = size * 10 + static_cast<uint64_t>(c - '0');
      }
      paxSize_ = size;
    }
  }
}

// Entries are queued in stream order, so only the front needs checking. The match stays queued,
// and the same position can be asked for again.
std::optional<TarHeaderGroup> TarHeaderScan::entryAt(uint64_t position) {
  while (!entries_.empty() && entries_.front().start < position) entries_.pop_front();
  if (entries_.empty() || entries_.front().start != position) return std::nullopt;
  return entries_.front();
}

std::optional<TarHeaderGroup> TarHeaderScan::unsupportedFrom(uint64_t position) const {
  for (const auto& entry : entries_) {
    if (entry.start >= position && !supportedTarType(entry.type)) return entry;
  }
  return std::nullopt;
}

}  // namespace tl::runtime
