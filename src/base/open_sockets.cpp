/*
 * Keeps a set of socket descriptors under one mutex and finds one by asking the kernel for the
 * ports of each in turn until both match.
 */
#include "base/open_sockets.h"

#include <netinet/in.h>
#include <sys/socket.h>

namespace tl::detail {

namespace {

// The port comes back in host byte order. It is -1 when the kernel gives no address (getpeername
// on an unconnected socket) or the family is neither IPv4 nor IPv6.
int portOf(int socket, bool local) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  auto* raw = reinterpret_cast<sockaddr*>(&address);
  if ((local ? ::getsockname(socket, raw, &length) : ::getpeername(socket, raw, &length)) != 0)
    return -1;
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(raw)->sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(raw)->sin6_port);
  return -1;
}

}  // namespace

void OpenSockets::opened(int socket) {
  std::lock_guard lock(mutex_);
  sockets_.insert(socket);
}

void OpenSockets::closed(int socket) {
  std::lock_guard lock(mutex_);
  sockets_.erase(socket);
}

int OpenSockets::withPorts(int localPort, int remotePort) {
  std::lock_guard lock(mutex_);
  for (int socket : sockets_) {
    if (portOf(socket, true) == localPort && portOf(socket, false) == remotePort) return socket;
  }
  return -1;
}

}  // namespace tl::detail
