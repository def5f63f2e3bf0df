// A real HTTP server on 127.0.0.1 with an ephemeral port, running on its own
// thread for the life of the test; over TLS with the test authority's
// certificate when asked (clients then trust testCertificates().ca_file).
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "base/files.h"
#include "base/http.h"
#include "support/test_certificates.h"

namespace tl::testing {

enum class Transport { Plain, Tls };

class TestHttpServer {
 public:
  explicit TestHttpServer(Transport transport = Transport::Plain)
      : server_(transport == Transport::Tls
                    ? std::make_unique<httplib::SSLServer>(testCertificates().certFile.c_str(),
                                                           testCertificates().keyFile.c_str())
                    : std::make_unique<httplib::Server>()),
        scheme_(transport == Transport::Tls ? "https" : "http") {
    // Headers and body go out in separate writes; without this the body
    // waits 40 ms for the client's delayed acknowledgement.
    server_->set_tcp_nodelay(true);
  }
  ~TestHttpServer() { stop(); }
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  // Register handlers on server() first, then start().
  httplib::Server& server() { return *server_; }

  void start() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The server waits out its keep-alive time on every connection still
  // open: a test's clients, and with them their connections, end before
  // its servers.
  void stop() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }
  std::string url(const std::string& path = "") const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::string scheme_;
  std::thread thread_;
  int port_ = 0;
};

// A port on 127.0.0.1 that nothing listens on.
int closedLoopbackPort();

// A socket listening on 127.0.0.1 that answers nothing by itself: the test
// accepts from it, or lets its clients wait.
struct LoopbackListener {
  UniqueFd fd;
  int port = 0;
  std::string url(const std::string& path = "") const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }
};
LoopbackListener listenOnLoopback();

}  // namespace tl::testing
