// The calls every POSIX system tl runs on shares.
#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <shared_mutex>
#include <tuple>

#include "base/os.h"

namespace tl::os {

namespace {

// pipe2 is Linux's alone; pipe and then fcntl are every system's, with a
// moment between them where the ends are not yet close-on-exec. A fork in
// another thread then would hand them to a program that keeps them open (a
// child holding the write end of another child's error pipe makes its
// starter wait for it). Pipes are made under a shared hold of this lock and
// forks under an exclusive one, so no fork sees a pipe half made.
std::shared_mutex& pipeMaking() {
  static std::shared_mutex lock;
  return lock;
}

Result<void> setFlags(int fd, int fdFlags, int statusFlags) {
  if (fdFlags != 0) {
    const int current = ::fcntl(fd, F_GETFD);
    if (current < 0 || ::fcntl(fd, F_SETFD, current | fdFlags) != 0)
      return fail(systemError("fcntl", "pipe", errno));
  }
  if (statusFlags != 0) {
    const int current = ::fcntl(fd, F_GETFL);
    if (current < 0 || ::fcntl(fd, F_SETFL, current | statusFlags) != 0)
      return fail(systemError("fcntl", "pipe", errno));
  }
  return {};
}

}  // namespace

Result<Pipe> makePipe(PipeMode mode) {
  std::shared_lock hold(pipeMaking());
  int fds[2];
  if (::pipe(fds) != 0) return fail(systemError("pipe", "", errno));
  Pipe pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
  const int statusFlags = mode == PipeMode::NonBlocking ? O_NONBLOCK : 0;
  for (const int fd : fds) TL_TRY(setFlags(fd, FD_CLOEXEC, statusFlags));
  return pipe;
}

Error executableGoneError(std::string startedFrom) {
  std::string message = "executable " + startedFrom + " is gone since it started";
  return Error(std::move(message), std::make_shared<ExecutableGonePayload>(std::move(startedFrom)));
}

pid_t forkProcess() {
  std::unique_lock hold(pipeMaking());
  const pid_t pid = ::fork();
  // The child's copy of the lock stays as it is: its thread is not the one
  // that took it, and it only execs or exits.
  if (pid == 0) std::ignore = hold.release();
  return pid;
}

// select, not poll: macOS's poll does not work on terminal devices.
Result<ReadableSet> waitReadable(std::span<const int> fds,
                                 std::optional<std::chrono::milliseconds> timeout) {
  if (fds.size() > 32) return fail(systemError("select", "", EINVAL));
  for (const int fd : fds) {
    if (fd < 0 || fd >= FD_SETSIZE) return fail(systemError("select", "", EBADF));
  }
  const auto deadline =
      timeout ? std::optional(std::chrono::steady_clock::now() + *timeout) : std::nullopt;
  for (;;) {
    fd_set readable;
    FD_ZERO(&readable);
    int highest = -1;
    for (const int fd : fds) {
      FD_SET(fd, &readable);
      highest = std::max(highest, fd);
    }
    timeval left{};
    if (deadline) {
      const auto remaining = std::max(std::chrono::steady_clock::duration::zero(),
                                      *deadline - std::chrono::steady_clock::now());
      const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(remaining);
      left.tv_sec = static_cast<time_t>(micros.count() / 1'000'000);
      left.tv_usec = static_cast<suseconds_t>(micros.count() % 1'000'000);
    }
    const int ready =
        ::select(highest + 1, &readable, nullptr, nullptr, deadline ? &left : nullptr);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return fail(systemError("select", "", errno));
    }
    ReadableSet set;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (FD_ISSET(fds[i], &readable)) set.add(i);
    }
    return set;
  }
}

}  // namespace tl::os
