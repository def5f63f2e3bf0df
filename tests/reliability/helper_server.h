// The fault helper serving requests (`tl-fault-helper serve`): each case of
// a suite runs in a child forked from one started helper, not in a program
// started afresh; see fault_helper.cpp for the exchange.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/files.h"
#include "support/exec_vectors.h"
#include "support/run_process.h"

namespace tl::testing {

class HelperServer {
 public:
  // `env` is the helper's own environment, which each child starts from.
  explicit HelperServer(std::map<std::string, std::string> env) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe failed");
    // Symbols bound once in the helper, not again in every child it forks.
    env["LD_BIND_NOW"] = "1";
    const ExecVectors program({TL_FAULT_HELPER, "serve"}, env);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      program.exec();
    }
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~HelperServer() {
    // A child left running by a failed test would keep the helper waiting;
    // after a garbled exchange its pid is not known, and the helper goes too.
    if (running_ > 0) ::kill(running_, SIGKILL);
    if (broken_) ::kill(pid_, SIGKILL);
    ::close(in_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    ::close(out_);
  }
  HelperServer(const HelperServer&) = delete;
  HelperServer& operator=(const HelperServer&) = delete;

  // Starts `args` (the mode and its arguments) in a child with `env` set on
  // top of the helper's and its standard error in `errPath`; the child's pid.
  pid_t start(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
              const std::string& errPath) {
    std::string request;
    for (const auto& [name, value] : env) request += "env " + name + "=" + value + "\n";
    for (const auto& arg : args) request += "arg " + arg + "\n";
    request += "err " + errPath + "\n\n";
    if (!writeAll(in_, request, "helper requests")) throw std::runtime_error("helper is gone");
    const auto answer = nextLine(kHungHelper);
    if (!answer || !answer->starts_with("pid ")) {
      broken_ = true;
      throw std::runtime_error("helper did not fork: " + answer.value_or("nothing"));
    }
    running_ = std::stoi(answer->substr(4));
    return running_;
  }

  // The next line the helper or its running child printed; nothing when the
  // helper ended or printed nothing within `limit`.
  std::optional<std::string> nextLine(std::chrono::milliseconds limit) {
    const auto giveUp = std::chrono::steady_clock::now() + limit;
    size_t end;
    while ((end = pending_.find('\n')) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          giveUp - std::chrono::steady_clock::now());
      pollfd p{out_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
        return std::nullopt;
      char buf[256];
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      pending_.append(buf, static_cast<size_t>(n));
    }
    std::string line = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    return line;
  }

  // Waits for the started child to end: its exit code, -1 for a signal.
  int finish() {
    while (auto line = nextLine(kHungHelper)) {
      const bool exited = line->starts_with("exit ");
      if (exited || line->starts_with("signal ")) {
        running_ = -1;
        return exited ? std::stoi(line->substr(5)) : -1;
      }
    }
    broken_ = true;
    throw std::runtime_error("helper did not report the end of its child");
  }

  // Runs `args` to its end: the exit code and standard error.
  ProcessResult run(const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env, const std::string& errPath) {
    std::ignore = removePath(errPath);
    start(args, env, errPath);
    ProcessResult result;
    result.exitCode = finish();
    result.err = readFile(errPath).value_or("");
    std::ignore = removePath(errPath);
    return result;
  }

 private:
  // Only guards against a hung helper.
  static constexpr std::chrono::milliseconds kHungHelper{60000};

  pid_t pid_ = -1;
  pid_t running_ = -1;  // the started child until it is reported ended
  int in_ = -1;
  int out_ = -1;
  bool broken_ = false;
  std::string pending_;
};

}  // namespace tl::testing
