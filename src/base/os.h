// What differs between the operating systems tl runs on, behind one
// interface. Each system has its own file (os_linux.cpp, os_darwin.cpp);
// what every POSIX system does alike is in os_posix.cpp, so the Linux tests
// run it. Callers never test for a system themselves.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/files.h"

namespace tl::os {

// The running executable's absolute path, every link resolved. When its
// file was removed, or on Linux replaced, since it started, the error
// carries an ExecutableGonePayload.
[[nodiscard]] Result<std::string> executablePath();
struct ExecutableGonePayload : ErrorPayload {
  explicit ExecutableGonePayload(std::string startedFrom) : path(std::move(startedFrom)) {}
  std::string path;  // where the program was started from
};
Error executableGoneError(std::string startedFrom);

// When the file was last modified, as the status says, to the nanosecond.
struct timespec modificationTime(const struct stat& status);

// Puts the open file's (or folder's) data on the storage itself, so that it
// survives a crash or a power loss; fails with "sync <path>: ...".
[[nodiscard]] Result<void> syncToStorage(int fd, std::string_view path);

// True when the far side of a connected socket has closed it, or it broke,
// even with bytes still unread before the end (a TLS session ticket).
bool socketClosedByPeer(int socket);

enum class PipeMode { Blocking, NonBlocking };
struct Pipe {
  UniqueFd readEnd;
  UniqueFd writeEnd;
};
// A pipe whose ends are closed in the programs this process starts.
[[nodiscard]] Result<Pipe> makePipe(PipeMode mode);
// fork(2), never while makePipe is making a pipe in another thread. The
// child may only set up its descriptors and execve or _exit.
pid_t forkProcess();

// Which of the descriptors given to waitReadable can be read without
// blocking: data, the end of input or a hang-up.
class ReadableSet {
 public:
  bool has(size_t index) const { return (bits_ >> index & 1) != 0; }
  bool none() const { return bits_ == 0; }
  void add(size_t index) { bits_ |= std::uint32_t{1} << index; }

 private:
  std::uint32_t bits_ = 0;
};
// Waits until one of `fds` (at most 32, each below FD_SETSIZE) can be read,
// or `timeout` has passed (nullopt: no limit; then none is set). A signal
// does not end the wait. Works on terminals, pipes and sockets alike.
[[nodiscard]] Result<ReadableSet> waitReadable(std::span<const int> fds,
                                               std::optional<std::chrono::milliseconds> timeout);

}  // namespace tl::os
