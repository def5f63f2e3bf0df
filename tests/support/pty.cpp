#include "support/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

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
  while (seen.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd pfd{master_, POLLIN, 0};
    ::poll(&pfd, 1, 100);
    seen += drain();
  }
  return seen.find(text) != std::string::npos;
}

PtyProcess::PtyProcess(const std::vector<std::string>& argv,
                       const std::optional<std::map<std::string, std::string>>& env,
                       const std::string& stderr_path) {
  const ExecVectors program(argv, env);

  winsize size = defaultSize();
  pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ < 0) throw std::runtime_error("forkpty failed");
  if (pid_ == 0) {
    if (!stderr_path.empty()) {
      int fd = ::open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) ::dup2(fd, 2);
    }
    program.exec();
  }
  setNonBlocking(master_);
}

PtyProcess::~PtyProcess() {
  if (!exited_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) ::close(master_);
}

void PtyProcess::send(std::string_view bytes) {
  writeAllTo(master_, bytes);
}

bool PtyProcess::readSome(int timeout_ms) {
  if (master_ < 0) {
    ::usleep(static_cast<useconds_t>(timeout_ms) * 1000);
    return ::waitpid(pid_, &status_, WNOHANG) != pid_ || (exited_ = true, false);
  }
  pollfd pfd{master_, POLLIN, 0};
  if (::poll(&pfd, 1, timeout_ms) <= 0) return true;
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
      if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
        exited_ = true;
        while (readSome(0) && output_.size() < (1u << 24)) {
          pollfd pfd{master_, POLLIN, 0};
          if (::poll(&pfd, 1, 0) <= 0) break;
        }
        break;
      }
    }
    if (!exited_) {
      ::waitpid(pid_, &status_, 0);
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
