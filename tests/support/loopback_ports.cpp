#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <utility>

#include "support/http_server.h"

namespace tl::testing {

namespace {

// A TCP socket bound to an ephemeral port of 127.0.0.1, and that port.
std::pair<UniqueFd, int> boundLoopbackSocket() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
  return {std::move(fd), ntohs(addr.sin_port)};
}

}  // namespace

int closedLoopbackPort() {
  // Bound but never listening, then released.
  return boundLoopbackSocket().second;
}

LoopbackListener listenOnLoopback() {
  auto [fd, port] = boundLoopbackSocket();
  ::listen(fd.get(), 8);
  return {std::move(fd), port};
}

}  // namespace tl::testing
