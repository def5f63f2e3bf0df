// The sockets libcurl has open for one HttpConnections, so that the one a
// request is about to go out on can be found by its ports. Internal to
// src/base.
#pragma once

#include <mutex>
#include <set>

namespace tl::detail {

class OpenSockets {
 public:
  void opened(int socket);
  void closed(int socket);
  // The open socket from `localPort` to `remotePort`, or -1.
  int withPorts(int localPort, int remotePort);

 private:
  std::mutex mutex_;
  std::set<int> sockets_;
};

}  // namespace tl::detail
