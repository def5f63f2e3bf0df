// An HTTPS server on 127.0.0.1, with the test authority's certificate, that
// keeps each connection open between requests until the test ends it the
// way a server whose keep-alive ran out does: close_notify, then its end of
// the TCP connection. A test of what a client makes of a connection closed
// while idle then waits for that close, not for a keep-alive time.
//
// One connection at a time; every request is answered "ok " and its X-Case
// header.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "support/http_server.h"

namespace tl::testing {

class IdleClosingTlsServer {
 public:
  IdleClosingTlsServer();
  ~IdleClosingTlsServer();
  IdleClosingTlsServer(const IdleClosingTlsServer&) = delete;
  IdleClosingTlsServer& operator=(const IdleClosingTlsServer&) = delete;

  int port() const { return listener_.port; }
  std::string url(const std::string& path = "") const {
    return "https://127.0.0.1:" + std::to_string(port()) + path;
  }
  // The client's port of each request, in order.
  std::vector<int> requestPorts();
  // Waits for a connection to be open (its handshake done) and between
  // requests, then closes it.
  void closeIdleConnection();

 private:
  void serve();
  void wake();

  LoopbackListener listener_;
  UniqueFd wakeRead_, wakeWrite_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  bool closeWanted_ = false;
  std::vector<int> ports_;
  std::thread thread_;
};

}  // namespace tl::testing
