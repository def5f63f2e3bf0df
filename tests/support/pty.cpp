/*
 * Runs programs and in-process tests on pseudo-terminals whose master side is non-blocking, so
 * that reading can stop at a deadline. PtyProcess collects output in one buffer through
 * readSome(), which waitFor(), wait() and waitWithin() share; a mark there separates text already
 * matched from text still to match. Signals and the stop check go to the program itself, while
 * waitpid goes to the session leader, the direct child. Its status can be collected just once, so
 * exited_ records that this has happened.
 */
#include "support/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/exec_vectors.h"

namespace tl::testing {

namespace {

void setNonBlocking(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

void writeAllTo(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      // EAGAIN means that the terminal's buffer is full; the loop tries again until every byte is
      // taken or another error throws.
      if (errno == EINTR || errno == EAGAIN) continue;
      throw std::runtime_error("write to pty failed");
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

winsize defaultSize() {
  winsize size{};
  size.ws_row = 40;
  size.ws_col = 100;
  return size;
}

}  // namespace

PtyPair::PtyPair() {
  winsize size = defaultSize();
  if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
    throw std::runtime_error("openpty failed");
  }
  setNonBlocking(master_);
}

PtyPair::~PtyPair() {
  ::close(master_);
  ::close(slave_);
}

void PtyPair::send(std::string_view bytes) const {
  writeAllTo(master_, bytes);
}

std::string PtyPair::drain() const {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

bool PtyPair::readUntil(std::string& seen, std::string_view text,
                        std::chrono::seconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Text already in `seen` succeeds without a read. Polling in steps of 100 ms lets the deadline
  // be checked while nothing arrives.
  while (seen.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd pfd{master_, POLLIN, 0};
    ::poll(&pfd, 1, 100);
    seen += drain();
  }
  return seen.find(text) != std::string::npos;
}

namespace {

// In the session leader of a Job, after fork: only calls that are safe in
// the child of a process with threads. Starts the program in a process
// group of its own in the terminal's foreground, sends its pid on
// `report`, waits for it (not for its stops) and ends as it ended.
[[noreturn]] void runAsJob(const ExecVectors& program, int report) {
  // Parent and child both call setpgid, so the group exists whichever of them runs first: before
  // the child takes the foreground and before the pid is reported.
  pid_t job = ::fork();
  if (job == 0) {
    ::setpgid(0, 0);
    // Taking the foreground from a background group would stop us.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    // The old handling returns before exec, because an ignored signal would stay ignored in the
    // new program.
    struct sigaction previous {};
    ::sigaction(SIGTTOU, &ignore, &previous);
    ::tcsetpgrp(STDIN_FILENO, ::getpid());
    ::sigaction(SIGTTOU, &previous, nullptr);
    program.exec();
  }
  ::setpgid(job, job);
  std::ignore = ::write(report, &job, sizeof job);
  ::close(report);
  int status = 0;
  while (::waitpid(job, &status, 0) < 0 && errno == EINTR) {
  }
  // Dies by the job's own signal, so that a waitpid on the leader sees the job's fate.
  if (WIFSIGNALED(status)) {
    ::signal(WTERMSIG(status), SIG_DFL);
    ::kill(::getpid(), WTERMSIG(status));
  }
  ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

}  // namespace

PtyProcess::PtyProcess(const std::vector<std::string>& argv,
                       const std::optional<std::map<std::string, std::string>>& env,
                       const std::string& stderrPath, Group group) {
  const ExecVectors program(argv, env);
  int report[2] = {-1, -1};
  if (group == Group::Job && ::pipe(report) != 0) throw std::runtime_error("pipe failed");

  winsize size = defaultSize();
  pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ < 0) throw std::runtime_error("forkpty failed");
  if (pid_ == 0) {
    // Comes before runAsJob(), so that the job inherits the redirection. If the file cannot be
    // opened, stderr stays on the terminal.
    if (!stderrPath.empty()) {
      int fd = ::open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) ::dup2(fd, 2);
    }
    if (group == Group::Job) {
      ::close(report[0]);
      runAsJob(program, report[1]);
    }
    program.exec();
  }
  leader_ = pid_;
  if (group == Group::Job) {
    ::close(report[1]);
    // The parent's write end is closed by now; otherwise a leader that died without reporting
    // would leave this read waiting forever. A short read counts as a failed start.
    pid_t job = -1;
    if (::read(report[0], &job, sizeof job) != sizeof job) job = -1;
    ::close(report[0]);
    if (job <= 0) throw std::runtime_error("the job did not start");
    pid_ = job;
  }
  setNonBlocking(master_);
}

PtyProcess::~PtyProcess() {
  // Only the program is killed; the leader of a Job then ends by itself, which lets the waitpid
  // return.
  if (!exited_) {
    ::kill(pid_, SIGKILL);
    ::kill(pid_, SIGCONT);
    ::waitpid(leader_, nullptr, 0);
  }
  if (master_ >= 0) ::close(master_);
}

std::optional<int> PtyProcess::waitWithin(std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!exited_ && std::chrono::steady_clock::now() < deadline) {
    // Reading goes on during the wait, since a program blocked on a full terminal could not
    // finish.
    const bool open = readSome(100);
    if (!exited_ && ::waitpid(leader_, &status_, WNOHANG) == leader_) {
      exited_ = true;
      // What the program wrote last is still in the terminal.
      while (master_ >= 0 && readSome(0)) {
        pollfd pfd{master_, POLLIN, 0};
        if (::poll(&pfd, 1, 0) <= 0) break;
      }
    } else if (!open) {
      // A closed terminal makes poll return at once; the pause keeps this loop from spinning.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  if (!exited_) return std::nullopt;
  return wait();
}

bool PtyProcess::stopped() const {
  std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
  std::string line;
  std::getline(stat, line);
  // "pid (name) S ...": the state follows the name's closing parenthesis.
  const size_t close = line.rfind(')');
  // The last parenthesis counts, as the name may contain others: in "12 (a)) T 1" it is at index 6
  // and the state at 8. A process that is gone gives an empty line and so false.
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'T';
}

void PtyProcess::resize(int columns, int rows) {
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = static_cast<unsigned short>(rows);
  ::ioctl(master_, TIOCSWINSZ, &size);
}

void PtyProcess::send(std::string_view bytes) {
  writeAllTo(master_, bytes);
}

// Does at most one read. True means that more may come, so a timeout is true as well; false tells
// the caller to stop reading.
bool PtyProcess::readSome(int timeoutMS) {
  if (master_ < 0) {
    ::usleep(static_cast<useconds_t>(timeoutMS) * 1000);
    // After hangUp() the program's end is the one event left: collecting its status sets exited_
    // and gives false.
    return ::waitpid(leader_, &status_, WNOHANG) != leader_ || (exited_ = true, false);
  }
  pollfd pfd{master_, POLLIN, 0};
  if (::poll(&pfd, 1, timeoutMS) <= 0) return true;
  char buf[4096];
  ssize_t n = ::read(master_, buf, sizeof buf);
  if (n > 0) {
    output_.append(buf, static_cast<size_t>(n));
    return true;
  }
  if (n < 0 && errno == EAGAIN) return true;
  return false;  // EIO: every slave descriptor is closed
}

bool PtyProcess::waitFor(std::string_view text, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    size_t found = output_.find(text, mark_);
    if (found != std::string::npos) {
      // The next search starts behind this match. With "$ ls $ " in the buffer, waiting for "$ "
      // sets the mark to 2, and waiting again sets it to 7.
      mark_ = found + text.size();
      return true;
    }
    if (!readSome(100)) {
      found = output_.find(text, mark_);
      if (found == std::string::npos) return false;
      mark_ = found + text.size();
      return true;
    }
  }
  return false;
}

int PtyProcess::wait() {
  if (!exited_) {
    while (readSome(100)) {
      // Checked after each read, because a process left behind can hold the terminal open, and
      // readSome() would then not report its end.
      if (::waitpid(leader_, &status_, WNOHANG) == leader_) {
        exited_ = true;
        // The limit of 16 MiB on the whole output ends this drain even if such a process keeps
        // writing.
        while (readSome(0) && output_.size() < (1u << 24)) {
          pollfd pfd{master_, POLLIN, 0};
          if (::poll(&pfd, 1, 0) <= 0) break;
        }
        break;
      }
    }
    if (!exited_) {
      ::waitpid(leader_, &status_, 0);
      exited_ = true;
    }
  }
  if (WIFSIGNALED(status_)) {
    signal_ = WTERMSIG(status_);
    return -1;
  }
  return WEXITSTATUS(status_);
}

void PtyProcess::hangUp() {
  ::close(master_);
  // Sends readSome() down its path without a terminal and keeps the destructor from closing the
  // descriptor again.
  master_ = -1;
}

termios PtyProcess::settings() const {
  termios t{};
  ::tcgetattr(master_, &t);
  return t;
}

std::string stripEscapes(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      // Skips ESC and the bracket, then everything up to the final byte: for ESC[31m the scan
      // stops at m, and the loop's own step passes it.
      i += 2;
      while (i < text.size() && !(text[i] >= 0x40 && text[i] <= 0x7e)) ++i;
      continue;
    }
    if (c == '\r') continue;
    out += c;
  }
  return out;
}

}  // namespace tl::testing
