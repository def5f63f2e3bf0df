/*
 * Runs other programs through fork and execve and reports how they ended. Each run first resolves
 * the program and builds its argument and environment arrays, then forks with the descriptors it
 * chose, then reaps the child. A chdir or execve that fails in the child comes back as an error
 * carrying the child's errno, not as an exit code. The runs differ in where output goes and in how
 * long they wait: two wait without limit, one kills the child at its timeout, and one leaves it
 * running.
 */
#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <thread>

#include "base/files.h"
#include "base/os.h"

extern char** environ;

namespace tl {

namespace {

// A folder that may be searched passes the X_OK test too, hence the check for a regular file. stat
// follows links, so a link to a program counts.
bool isExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

struct Argv {
  std::vector<std::string> storage;
  std::vector<char*> pointers;
  // The pointers lead into storage's own strings. Moving an Argv keeps them valid, as a moved
  // vector hands over its elements in place; a copy's pointers would still lead into the source.
  explicit Argv(std::vector<std::string> items) : storage(std::move(items)) {
    for (auto& s : storage) pointers.push_back(s.data());
    pointers.push_back(nullptr);
  }
};

// An exit with 3 gives code 3 and signal 0; a death by SIGKILL gives code -1 and signal 9.
ProcessExit exitOf(int status) {
  if (WIFSIGNALED(status)) return {.code = -1, .signal = WTERMSIG(status)};
  return {.code = WEXITSTATUS(status), .signal = 0};
}

}  // namespace

std::vector<std::string> currentEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

namespace {

struct Prepared {
  std::string path;
  Argv argv;
  Argv envp;
};

// Everything that allocates happens here, before the fork: in the child, another thread's hold on
// the allocator's lock would never be released. The child's argv[0] is the name as given, not the
// path found.
Result<Prepared> prepare(const ProcessSpec& spec) {
  std::vector<std::string> env = spec.env ? *spec.env : currentEnvironment();
  std::string path = TL_TRY(lookPath(spec.program, spec.searchPath));
  std::vector<std::string> argv{spec.program};
  argv.insert(argv.end(), spec.args.begin(), spec.args.end());
  return Prepared{std::move(path), Argv(std::move(argv)), Argv(std::move(env))};
}

// posix_spawn has no portable "change folder" action before glibc 2.29's
// addchdir_np; fork/exec keeps it simple and explicit.
Result<pid_t> spawnChild(const ProcessSpec& spec, Prepared& p, int inFD, int outFD, int errFD) {
  // Both ends are close-on-exec, so a successful execve closes the child's write end and the
  // parent reads 0 bytes. A failure sends the errno, one whole int, instead.
  os::Pipe errorPipe = TL_TRY(os::makePipe(os::PipeMode::Blocking));
  pid_t pid = os::forkProcess();
  if (pid < 0) return fail(systemError("fork/exec", p.path, errno));
  if (pid == 0) {
    // A negative descriptor leaves that stream inherited. The copies dup2 makes are not
    // close-on-exec, so they outlast execve.
    if (inFD >= 0) ::dup2(inFD, 0);
    if (outFD >= 0) ::dup2(outFD, 1);
    if (errFD >= 0) ::dup2(errFD, 2);
    if (!spec.cwd.empty() && ::chdir(spec.cwd.c_str()) != 0) {
      int e = errno;
      std::ignore = ::write(errorPipe.writeEnd.get(), &e, sizeof e);
      ::_exit(127);
    }
    ::execve(p.path.c_str(), p.argv.pointers.data(), p.envp.pointers.data());
    int e = errno;
    std::ignore = ::write(errorPipe.writeEnd.get(), &e, sizeof e);
    ::_exit(127);
  }
  // This has to precede the read, which would otherwise never see the end of input after a
  // successful execve.
  std::ignore = errorPipe.writeEnd.close("pipe");  // the child holds its own copy
  int childErrno = 0;
  ssize_t n;
  do {
    n = ::read(errorPipe.readEnd.get(), &childErrno, sizeof childErrno);
  } while (n < 0 && errno == EINTR);
  // The child is already on its way to _exit, so it is reaped here; the caller gets no pid to wait
  // for.
  if (n == sizeof childErrno) {
    int status;
    ::waitpid(pid, &status, 0);
    return fail(systemError("fork/exec", p.path, childErrno));
  }
  return pid;
}

Result<int> waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(systemError("wait", "", errno));
  }
  return status;
}

}  // namespace

Result<std::string> lookPath(const std::string& name, const std::string& pathValue) {
  if (name.find('/') != std::string::npos) {
    if (isExecutableFile(name)) return name;
    struct stat st;
    // EACCES tells of something that exists but cannot be run, a folder included.
    return fail(systemError("exec", name, ::stat(name.c_str(), &st) == 0 ? EACCES : ENOENT));
  }
  size_t start = 0;
  // For "/usr/bin:/bin" start takes the values 0 and 9, then 14, which is past the size of 13 and
  // ends the loop.
  while (start <= pathValue.size()) {
    size_t end = pathValue.find(':', start);
    if (end == std::string::npos) end = pathValue.size();
    std::string dir = pathValue.substr(start, end - start);
    // An empty entry would mean the working folder; never search it implicitly.
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate = joinPath(dir, name);
      if (isExecutableFile(candidate)) return candidate;
    }
    start = end + 1;
  }
  return fail(Error("exec: \"" + name + "\": executable file not found in $PATH",
                    std::make_shared<SystemErrorPayload>(ENOENT)));
}

Result<ProcessExit> runInheritingStdio(const ProcessSpec& spec) {
  Prepared p = TL_TRY(prepare(spec));
  pid_t pid = TL_TRY(spawnChild(spec, p, -1, -1, -1));
  int status = TL_TRY(waitFor(pid));
  return exitOf(status);
}

Result<ProcessExit> runWithOutputTo(const ProcessSpec& spec, int outFD) {
  Prepared p = TL_TRY(prepare(spec));
  pid_t pid = TL_TRY(spawnChild(spec, p, -1, outFD, outFD));
  int status = TL_TRY(waitFor(pid));
  return exitOf(status);
}

// The output is drained before the wait, since a child that fills the pipe would block and never
// exit. A timeout of zero or less means no limit. Reading ends once every process holding the
// write end has closed it, the child's own children included.
Result<CapturedProcess> runCapturingOutput(const ProcessSpec& spec,
                                           std::chrono::milliseconds timeout) {
  Prepared p = TL_TRY(prepare(spec));
  UniqueFd nullIn(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  auto [readEnd, writeEnd] = TL_TRY(os::makePipe(os::PipeMode::Blocking));
  pid_t pid = TL_TRY(spawnChild(spec, p, nullIn.get(), writeEnd.get(), writeEnd.get()));
  std::ignore = writeEnd.close("pipe");  // the child holds its own copy

  CapturedProcess captured;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool timedOut = false;
  for (;;) {
    int waitMS = -1;
    if (timeout.count() > 0) {
      // The cast drops fractions, so less than a whole millisecond left counts as timed out.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        timedOut = true;
        break;
      }
      waitMS = static_cast<int>(left.count());
    }
    pollfd pfd{readEnd.get(), POLLIN, 0};
    int ready = ::poll(&pfd, 1, waitMS);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) continue;
    char buf[65536];
    ssize_t n = ::read(readEnd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    captured.output.append(buf, static_cast<size_t>(n));
  }
  if (timedOut) {
    ::kill(pid, SIGKILL);
    // Reaps the killed child so that no zombie stays; the output read so far is dropped.
    std::ignore = waitFor(pid);
    return fail(Error(p.path + ": timed out"));
  }
  int status = TL_TRY(waitFor(pid));
  captured.exit = exitOf(status);
  return captured;
}

Result<std::optional<ProcessExit>> runQuietlyWithin(const ProcessSpec& spec,
                                                    std::chrono::milliseconds limit) {
  Prepared p = TL_TRY(prepare(spec));
  UniqueFd nullFD(::open("/dev/null", O_RDWR | O_CLOEXEC));
  pid_t pid = TL_TRY(spawnChild(spec, p, nullFD.get(), nullFD.get(), nullFD.get()));
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return exitOf(status);
    if (done < 0 && errno != EINTR) return fail(systemError("wait", "", errno));
    // Tested after waitpid, so a child that has already ended is reported even when the limit is
    // zero or has passed.
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The child runs on past the limit; this thread only waits to reap it, and the caller gets an
  // empty optional at once.
  std::thread([pid] { std::ignore = waitFor(pid); }).detach();
  return std::optional<ProcessExit>();
}

}  // namespace tl
