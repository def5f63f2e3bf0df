#include "base/http_connections.h"

#include "base/held_requests.h"
#include "base/open_sockets.h"

namespace tl {

HttpConnections::HttpConnections()
    : sockets_(std::make_unique<detail::OpenSockets>()),
      handles_(std::make_unique<CurlHandlePool>()),
      held_(std::make_unique<detail::HeldRequests>()) {}

HttpConnections::~HttpConnections() = default;

void HttpConnections::closePreconnected() {
  held_->dropUnclaimed();
}

}  // namespace tl
