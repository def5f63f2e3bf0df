// Follows the header blocks of an uncompressed tar stream as its bytes pass
// by, so that the unpacker sees each entry's type flag as stored. The reader
// library hands unknown types (contiguous files among them) on as regular
// files and fails some others as damaged archives; neither may decide what
// the installer accepts.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace tl::runtime {

// One entry as stored: where its first header block (extension headers
// included) starts in the stream, its name and its type flag.
struct TarHeaderGroup {
  uint64_t start = 0;
  std::string name;
  char type = '0';
};

// Whether the unpacker takes entries of this type flag: regular files (also
// the old NUL flag), symbolic links and folders. Extension headers are part
// of the entry that follows them.
bool supportedTarType(char type);

class TarHeaderScan {
 public:
  // Reads the next bytes of the stream.
  void feed(std::string_view bytes);

  // Forgets every entry that starts before `position` and returns the one
  // that starts exactly there, if the scan found one.
  std::optional<TarHeaderGroup> entryAt(uint64_t position);
  // The first entry seen so far, at or after `position`, whose type the
  // unpacker does not take.
  std::optional<TarHeaderGroup> unsupportedFrom(uint64_t position) const;

 private:
  enum class State { Header, Skip, Extension, Done };
  void headerComplete();
  void extensionComplete();

  State state_ = State::Header;
  uint64_t offset_ = 0;
  std::string block_;           // the header block being collected
  uint64_t remaining_ = 0;      // data bytes (with padding) still to skip or collect
  uint64_t extensionSize_ = 0;  // the collected extension's own length
  char extensionType_ = 0;
  std::string extension_;
  std::optional<uint64_t> groupStart_;
  std::optional<std::string> longName_;
  std::optional<uint64_t> paxSize_;
  std::deque<TarHeaderGroup> entries_;
};

}  // namespace tl::runtime
