/*
 * Runs the proxy program as a child, waits for its ready file and reads from it which local port
 * stands for which host. url() answers from that map, while connections() reads the log file
 * afresh on each call and so shows the state at that moment. Both files live in folder_. The
 * destructor ends the child and reaps it.
 */
#include "support/delay_proxy.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/exec_vectors.h"

namespace tl::testing {

DelayProxy::DelayProxy(int upstreamPort, const std::vector<std::string>& hosts, int rttMS) {
  std::vector<std::string> argv = {TL_DELAY_PROXY_BINARY,
                                   "--upstream",
                                   "127.0.0.1:" + std::to_string(upstreamPort),
                                   "--rtt-ms",
                                   std::to_string(rttMS),
                                   "--log",
                                   folder_.file("log"),
                                   "--ready-file",
                                   folder_.file("ready")};
  for (const auto& host : hosts) {
    argv.push_back("--host");
    argv.push_back(host);
  }
  const ExecVectors program(argv, std::nullopt);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Its own announcement of the ports is not for the test log.
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, 1);
    program.exec();
  }

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  struct stat ready {};
  while (::stat(folder_.file("ready").c_str(), &ready) != 0) {
    // waitpid() returns 0 while the child runs. A proxy that exits early, for instance with 127
    // after a failed exec, thus ends the wait at once instead of after 30 seconds.
    if (std::chrono::steady_clock::now() > deadline || ::waitpid(pid_, nullptr, WNOHANG) != 0)
      throw std::runtime_error("the delaying proxy did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::istringstream lines(folder_.read("ready"));
  std::string host;
  int port = 0;
  while (lines >> host >> port) ports_[host] = port;
}

DelayProxy::~DelayProxy() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

// Throws std::out_of_range for a host the ready file did not list.
std::string DelayProxy::url(const std::string& scheme, const std::string& host) const {
  return scheme + "://127.0.0.1:" + std::to_string(ports_.at(host));
}

std::vector<DelayProxy::Connection> DelayProxy::connections() const {
  std::vector<Connection> out;
  // Connection number to index in out; an index stays right when out reallocates, where a pointer
  // would not.
  std::map<long, size_t> byID;
  std::ifstream log(folder_.file("log"));
  for (std::string line; std::getline(log, line);) {
    // With exceptions off, a half-written line gives a discarded value, which is not an object.
    const auto event = nlohmann::json::parse(line, nullptr, false);
    if (!event.is_object()) continue;  // a line still being written
    const std::string kind = event.value("event", "");
    const long id = event.value("conn", 0L);
    if (kind == "connect") {
      // If connection 7 is the first in the log, byID[7] is 0 and its later close event marks
      // out[0].
      byID[id] = out.size();
      out.push_back({event.value("host", ""), event.value("upstreamPort", 0), false});
    } else if (kind == "close" && byID.contains(id)) {
      out[byID[id]].closed = true;
    }
  }
  return out;
}

}  // namespace tl::testing
