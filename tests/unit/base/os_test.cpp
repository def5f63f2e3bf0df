/*
 * Exercises the operating system helpers against real files, pipes, sockets, terminals and
 * signals. Most tests set up a state with direct system calls, call the helper, and then check
 * both its result and what the kernel reports. Where timing matters, they wait until the state is
 * really there before going on, so the order of steps within a test is part of what it proves.
 * Descriptors are mostly held in UniqueFd or in the pipe object, and the signal test puts the
 * previous handler back.
 */
#include "base/os.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/process.h"
#include "support/pty.h"
#include "support/scratch_dir.h"

namespace tl {
namespace {

using namespace std::chrono_literals;
using testing::ScratchDir;

TEST(OsTest, ExecutablePathIsTheRunningProgramAbsoluteAndLinkFree) {
  auto path = os::executablePath();
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_TRUE(path->starts_with("/"));
  // canonical() resolves links and dot segments, so an equal string means that there was nothing
  // left to resolve.
  EXPECT_EQ(std::filesystem::canonical(*path).string(), *path);
  EXPECT_EQ(std::filesystem::path(*path).filename(), "base_tests");
}

TEST(OsTest, ModificationTimeKeepsTheNanoseconds) {
  ScratchDir dir;
  const std::string file = dir.write("dated", "x");
  // The first entry is the access time, the second the modification time. They differ in both
  // fields, so reading the wrong one, or dropping the nanoseconds, shows up.
  const timespec times[2] = {{.tv_sec = 1'600'000'000, .tv_nsec = 123'456'789},
                             {.tv_sec = 1'700'000'000, .tv_nsec = 987'654'321}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  const timespec modified = os::modificationTime(*statPath(file));
  EXPECT_EQ(modified.tv_sec, 1'700'000'000);
  EXPECT_EQ(modified.tv_nsec, 987'654'321);
}

TEST(OsTest, PipesAreCloseOnExecAndNonBlockingOnlyWhenAsked) {
  for (const auto mode : {os::PipeMode::Blocking, os::PipeMode::NonBlocking}) {
    auto pipe = os::makePipe(mode);
    ASSERT_TRUE(pipe) << pipe.error().message();
    for (const int fd : {pipe->readEnd.get(), pipe->writeEnd.get()}) {
      EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
      EXPECT_EQ((::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0, mode == os::PipeMode::NonBlocking);
    }
    // A program started meanwhile has neither end.
    const std::string probe = "echo x >&" + std::to_string(pipe->writeEnd.get()) + " && echo held";
    // The shell redirects into the descriptor's number. If it had inherited the write end, the
    // echo would succeed and "held" would be printed; with the descriptor closed on exec the
    // redirection fails, && skips the second echo and the exit code is not zero.
    auto child = runCapturingOutput({.program = "/bin/sh", .args = {"-c", probe}});
    ASSERT_TRUE(child) << child.error().message();
    EXPECT_NE(child->exit.code, 0) << child->output;
    EXPECT_EQ(child->output.find("held"), std::string::npos);
  }
}

TEST(OsTest, SyncToStorageTakesFilesAndFoldersAndNamesThePathItCannotSync) {
  ScratchDir dir;
  const std::string file = dir.write("kept", "durable");
  UniqueFd opened(::open(file.c_str(), O_RDWR | O_CLOEXEC));
  EXPECT_TRUE(os::syncToStorage(opened.get(), file));
  // A folder can only be opened for reading, yet that is enough to sync it.
  UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  EXPECT_TRUE(os::syncToStorage(folder.get(), dir.path()));
  EXPECT_TRUE(syncDirectory(dir.path()));

  // A pipe has no storage: the refusal is reported, never taken for a sync.
  auto pipe = os::makePipe(os::PipeMode::Blocking);
  // The second argument is only the name used in the error text, so it need not be a real path.
  auto refused = os::syncToStorage(pipe->writeEnd.get(), "the pipe");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("sync the pipe: "))
      << refused.error().message();
}

// A connected pair of TCP sockets on 127.0.0.1.
struct LoopbackConnection {
  UniqueFd client;
  UniqueFd server;
};
// Works in one thread because the kernel completes the connection from the listen backlog before
// accept is called. The checks are EXPECT, as ASSERT cannot be used in a function that returns a
// value; the caller checks the server end instead.
LoopbackConnection connectOnLoopback() {
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  EXPECT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
  EXPECT_EQ(::listen(listener.get(), 1), 0);
  // The bind asked for port 0, so the kernel picked a free one. This reads it back into address,
  // which the connect below needs.
  EXPECT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  UniqueFd client(::socket(AF_INET, SOCK_STREAM, 0));
  EXPECT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
  return {std::move(client), UniqueFd(::accept(listener.get(), nullptr, nullptr))};
}

TEST(OsTest, SocketClosedByPeerSeesTheEndBehindUnreadBytes) {
  auto idle = connectOnLoopback();
  ASSERT_TRUE(idle.server.valid());
  EXPECT_FALSE(os::socketClosedByPeer(idle.client.get()));
  ASSERT_EQ(::write(idle.server.get(), "ticket", 6), 6);
  const int fds[] = {idle.client.get()};
  // Makes sure that the bytes have arrived; otherwise the next check might run on a connection
  // that is still empty.
  ASSERT_TRUE(os::waitReadable(fds, std::nullopt));
  EXPECT_FALSE(os::socketClosedByPeer(idle.client.get()));  // unread bytes alone

  ASSERT_TRUE(idle.server.close("server"));
  // The end of stream follows the bytes: wait until it is in.
  while (!os::socketClosedByPeer(idle.client.get())) std::this_thread::yield();
  char unread[8];
  // All six bytes of "ticket" are still there, so the repeated checks for the end consumed none of
  // them.
  EXPECT_EQ(::recv(idle.client.get(), unread, sizeof unread, MSG_PEEK), 6);
}

TEST(OsTest, WaitReadableReportsWhichTerminalOrPipeIsReady) {
  testing::PtyPair terminal;
  auto pipe = os::makePipe(os::PipeMode::NonBlocking);
  ASSERT_TRUE(pipe);
  // The results are asked for by position in this list, not by descriptor number: 0 is the pipe, 1
  // the terminal.
  const int fds[] = {pipe->readEnd.get(), terminal.slave()};

  terminal.send("k\n");  // a line: the terminal is in canonical mode
  auto typed = os::waitReadable(fds, std::nullopt);
  ASSERT_TRUE(typed) << typed.error().message();
  EXPECT_FALSE(typed->has(0));
  EXPECT_TRUE(typed->has(1));
  char line[8];
  // Takes "k\n" out of the terminal. Left unread, it would keep the terminal readable and spoil
  // the next wait, which expects the pipe alone.
  ASSERT_EQ(::read(terminal.slave(), line, sizeof line), 2);

  ASSERT_EQ(::write(pipe->writeEnd.get(), "m", 1), 1);
  auto woken = os::waitReadable(fds, std::nullopt);
  ASSERT_TRUE(woken);
  EXPECT_TRUE(woken->has(0));
  EXPECT_FALSE(woken->has(1));

  // The end of input counts as readable: the reader then sees it.
  std::ignore = pipe->writeEnd.close("pipe");
  char byte;
  // Removes the "m" written earlier, so that only the end of input is left to make the pipe
  // readable.
  ASSERT_EQ(::read(pipe->readEnd.get(), &byte, 1), 1);
  auto ended = os::waitReadable(std::span(fds, 1), std::nullopt);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(ended->has(0));
}

TEST(OsTest, WaitReadableTimesOutWithNothingReady) {
  testing::PtyPair terminal;
  const int fds[] = {terminal.slave()};
  auto idle = os::waitReadable(fds, 1ms);
  // Running out of time is a successful result with an empty set, not an error.
  ASSERT_TRUE(idle) << idle.error().message();
  EXPECT_TRUE(idle->none());
}

std::atomic<int> signalsSeen{0};
// Runs as a signal handler, so it does no more than bump an atomic counter.
void countSignal(int) {
  signalsSeen.fetch_add(1);
}

// The state letter of one of this process's threads ('S': asleep in a call).
char threadState(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The line reads like "123 (name) S 1 ...". The name may itself hold a parenthesis or spaces, so
  // the search is for the last ')'; the state is two characters after it. A missing or short file
  // gives '?', and the caller's loop simply tries again.
  const size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

// The order carries the proof: the waiter sleeps, the signal is sent to that very thread, the
// handler is seen to run, and only then is a byte written. A wait that ended at the signal would
// return without the pipe being ready.
TEST(OsTest, WaitReadableGoesOnWaitingThroughASignal) {
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = countSignal;  // no SA_RESTART: select sees EINTR
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
  // The loop below waits for this to leave zero, so a count left from an earlier run would let it
  // through too soon.
  signalsSeen = 0;

  auto pipe = os::makePipe(os::PipeMode::NonBlocking);
  ASSERT_TRUE(pipe);
  std::atomic<pid_t> waiterTid{0};
  // Written by the waiter thread and read only after join, so it needs no lock.
  Result<os::ReadableSet> outcome = os::ReadableSet{};
  std::thread waiter([&] {
    waiterTid = ::gettid();
    const int fds[] = {pipe->readEnd.get()};
    outcome = os::waitReadable(fds, std::nullopt);
  });
  while (waiterTid == 0 || threadState(waiterTid) != 'S') std::this_thread::yield();
  ::pthread_kill(waiter.native_handle(), SIGUSR1);
  while (signalsSeen == 0) std::this_thread::yield();
  // This byte is the one thing that can end the wait properly, as it has no time limit.
  ASSERT_EQ(::write(pipe->writeEnd.get(), "m", 1), 1);
  waiter.join();
  ::sigaction(SIGUSR1, &previous, nullptr);

  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_TRUE(outcome->has(0));
}

// An fd_set holds descriptors from 0 to FD_SETSIZE - 1, and setting one outside that range is
// undefined, so such input has to be turned down before select is called.
TEST(OsTest, WaitReadableRefusesWhatSelectCannotHold) {
  const int negative[] = {-1};
  const int beyond[] = {FD_SETSIZE};
  // Each entry is descriptor 0, which is in range: here it is the length of the list that is
  // refused.
  std::vector<int> many(33, 0);
  for (const auto fds :
       {std::span<const int>(negative), std::span<const int>(beyond), std::span<const int>(many)}) {
    auto refused = os::waitReadable(fds, 0ms);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message().starts_with("select: ")) << refused.error().message();
  }
}

}  // namespace
}  // namespace tl
