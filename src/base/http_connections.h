// What a process keeps between its HTTP requests: the idle libcurl handles
// with their open connections (CurlHandlePool), the requests held on
// connections opened ahead of them (HttpClient::preconnect), and the sockets
// libcurl has open, by which a request finds the connection it is about to
// go out on.
//
// Lifetime: the command layer makes one as the process starts
// (cli::runEntry) and hands it down in HttpSystemSettings::connections, so
// every HttpClient of the command shares it; each client, copy and held
// request keeps it alive, and it ends with the last of them, closing the
// connections it kept. A client handed none makes its own, shared by its
// copies only: a test's client keeps its connections to itself, and they
// close when the test is done with it.
#pragma once

#include <memory>
#include <string_view>

#include "base/curl_handle_pool.h"

namespace tl {

namespace detail {
class HeldRequests;
class OpenSockets;
}  // namespace detail

class HttpConnections {
 public:
  HttpConnections();
  ~HttpConnections();
  HttpConnections(const HttpConnections&) = delete;
  HttpConnections& operator=(const HttpConnections&) = delete;

  // Closes every connection held by preconnect() for a request not yet made,
  // with nothing sent on it.
  void closePreconnected();

  // The parts, for base/http's own use.
  CurlHandlePool& handles() { return *handles_; }
  detail::HeldRequests& held() { return *held_; }
  detail::OpenSockets& sockets() { return *sockets_; }

 private:
  // In this order, so that the handles' connections close into the socket
  // registry before it goes.
  std::unique_ptr<detail::OpenSockets> sockets_;
  std::unique_ptr<CurlHandlePool> handles_;
  std::unique_ptr<detail::HeldRequests> held_;
};

}  // namespace tl
