/*
 * Starts a program with its three standard streams on pipes, feeds it the given input, collects
 * both outputs until each ends, and reaps it last. The argument and environment vectors are built
 * before the fork, so the child has only to redirect, change folder and exec. A pipe or fork that
 * fails throws, while a working folder that cannot be entered shows up as exit code 126.
 */
#include "support/run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "support/exec_vectors.h"

namespace tl::testing {

std::string tlBinary() {
  const char* path = std::getenv("TL_BINARY");
  if (path == nullptr || *path == '\0') throw std::runtime_error("TL_BINARY is not set");
  return path;
}

std::map<std::string, std::string> withOutsideRequestsRefused(
    std::map<std::string, std::string> env) {
  env["https_proxy"] = "http://127.0.0.1:9";
  env["no_proxy"] = "127.0.0.1,localhost";
  return env;
}

ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  int inPipe[2], outPipe[2], errPipe[2];
  // Close-on-exec keeps these descriptors out of the program; the dup2 copies at 0, 1 and 2 lack
  // the flag and stay open.
  if (::pipe2(inPipe, O_CLOEXEC) || ::pipe2(outPipe, O_CLOEXEC) || ::pipe2(errPipe, O_CLOEXEC))
    throw std::runtime_error("pipe failed");

  const ExecVectors program(argv, options.env);

  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(inPipe[0], 0);
    ::dup2(outPipe[1], 1);
    ::dup2(errPipe[1], 2);
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
    program.exec();
  }
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (!options.stdinData.empty()) {
    std::ignore = ::write(inPipe[1], options.stdinData.data(), options.stdinData.size());
  }
  ::close(inPipe[1]);

  ProcessResult result;
  // Both outputs are drained in one loop, so a program that fills one pipe is not stuck while the
  // other is read.
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int openCount = 2;
  while (openCount > 0) {
    if (::poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        ::close(fds[i].fd);
        // poll ignores a negative descriptor, so an ended stream keeps its slot without waking the
        // loop.
        fds[i].fd = -1;
        --openCount;
      } else {
        sinks[i]->append(buf, static_cast<size_t>(n));
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace tl::testing
