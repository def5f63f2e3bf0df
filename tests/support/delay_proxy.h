// The delaying proxy (tools/delay_proxy) as a child process of a test: one
// 127.0.0.1 port per service host in front of one server, and what it saw.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace tl::testing {

class DelayProxy {
 public:
  DelayProxy(int upstreamPort, const std::vector<std::string>& hosts, int rttMS = 0);
  ~DelayProxy();
  DelayProxy(const DelayProxy&) = delete;
  DelayProxy& operator=(const DelayProxy&) = delete;

  // The base URL through which `host` is reached.
  std::string url(const std::string& scheme, const std::string& host) const;

  struct Connection {
    std::string host;
    int upstreamPort = 0;  // the proxy's own port towards the server
    bool closed = false;   // both sides have gone
  };
  // The connections made so far, in the order they were accepted.
  std::vector<Connection> connections() const;

 private:
  ScratchDir folder_;
  pid_t pid_ = -1;
  std::map<std::string, int> ports_;
};

}  // namespace tl::testing
