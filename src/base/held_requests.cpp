// Connections opened ahead of a request (HttpClient::preconnect). A
// background thread starts the request's transfer, lets libcurl open the
// connection (TCP and TLS), and stops it in libcurl's last callback before
// the request would be sent. There it waits until the same request is made
// (the caller's stream() claims it and the transfer goes on, its answer
// going to the caller's sink), or until it is dropped or held too long (the
// transfer ends there and the connection closes with nothing sent).
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/held_requests.h"

#include "base/curl_global.h"
#include "base/curl_handle_pool.h"
#include "base/http_connections.h"
#include "base/http_transfer.h"

namespace tl {

namespace detail {

using SteadyClock = std::chrono::steady_clock;

struct HeldRequest {
  HeldRequest(HttpRequest r, HttpSystemSettings s) : request(std::move(r)), system(std::move(s)) {}

  const HttpRequest request;
  const HttpSystemSettings system;
  std::mutex mutex;
  std::condition_variable changed;
  enum class Phase { Opening, Claimed, Dropped, Done } phase = Phase::Opening;
  // Set by the claim, before the request goes out.
  const HttpStreamSink* sink = nullptr;
  std::optional<SteadyClock::time_point> deadline{};
  // Set when done after a claim: the request's outcome, or that nothing was
  // sent and the claimer must send it itself.
  std::optional<Result<void>> result{};
  bool sentNothing = false;
};

namespace {

// Servers drop a connection that carries no request after some tens of
// seconds; holding one longer only keeps a dead socket.
constexpr auto kLongestHold = std::chrono::seconds(60);

bool sameRequest(const HttpRequest& a, const HttpRequest& b) {
  return a.method == b.method && a.url == b.url && a.headers == b.headers && a.body == b.body &&
         a.redirects == b.redirects;
}

// Runs on its own thread; the request's settings keep its HttpConnections.
void runHeld(const std::shared_ptr<HeldRequest>& held) {
  const auto started = SteadyClock::now();
  const std::string origin = urlOrigin(held->request.url);
  HttpConnections& connections = *held->system.connections;
  CurlHandlePool& pool = connections.handles();
  CURL* handle = pool.take(origin);
  if (handle == nullptr) {
    connections.held().remove(held);
    std::lock_guard lock(held->mutex);
    held->sentNothing = true;
    held->phase = HeldRequest::Phase::Done;
    held->changed.notify_all();
    return;
  }

  // The claimer's sink, known by the time any answer arrives.
  HttpStreamSink forward;
  forward.onHeaders = [&held](int status, const HttpHeaders& headers) -> Result<void> {
    if (!held->sink->onHeaders) return {};
    return held->sink->onHeaders(status, headers);
  };
  forward.onBody = [&held](std::string_view chunk) -> Result<void> {
    if (!held->sink->onBody) return {};
    return held->sink->onBody(chunk);
  };

  Transfer t;
  t.handle = handle;
  t.sink = &forward;
  t.system = &held->system;
  t.beforeSend = [&] {
    std::unique_lock lock(held->mutex);
    held->changed.wait_until(lock, started + kLongestHold, [&] {
      return held->phase == HeldRequest::Phase::Claimed ||
             held->phase == HeldRequest::Phase::Dropped;
    });
    if (held->phase == HeldRequest::Phase::Claimed) return true;
    held->phase = HeldRequest::Phase::Dropped;
    return false;
  };
  t.deadline = [&held]() -> std::optional<SteadyClock::time_point> {
    std::lock_guard lock(held->mutex);
    return held->deadline;
  };
  // An option libcurl refuses is reported by the claimer's own attempt.
  const bool setUp = !setUpTransfer(t, held->request, HttpClient::Duration(0));
  Result<void> result = setUp ? runTransfer(t, held->request) : Result<void>{};
  if (!setUp) t.stoppedBeforeSend = true;
  pool.giveBack(origin, handle);

  connections.held().remove(held);
  std::lock_guard lock(held->mutex);
  if (held->phase == HeldRequest::Phase::Claimed) {
    // Closed by the server while it waited: the claimer sends on its own.
    held->sentNothing = t.stoppedBeforeSend || t.staleConnection;
    held->result = std::move(result);
  }
  held->phase = HeldRequest::Phase::Done;
  held->changed.notify_all();
}

}  // namespace

std::shared_ptr<HeldRequest> HeldRequests::add(const HttpRequest& request,
                                               const HttpSystemSettings& system) {
  std::lock_guard lock(mutex_);
  for (const auto& h : held_) {
    if (sameRequest(h->request, request)) return nullptr;
  }
  return held_.emplace_back(std::make_shared<HeldRequest>(request, system));
}

std::shared_ptr<HeldRequest> HeldRequests::take(const HttpRequest& request) {
  std::lock_guard lock(mutex_);
  for (auto it = held_.begin(); it != held_.end(); ++it) {
    if (sameRequest((*it)->request, request)) {
      auto found = *it;
      held_.erase(it);
      return found;
    }
  }
  return nullptr;
}

void HeldRequests::remove(const std::shared_ptr<HeldRequest>& held) {
  std::lock_guard lock(mutex_);
  std::erase(held_, held);
}

void HeldRequests::dropUnclaimed() {
  std::vector<std::shared_ptr<HeldRequest>> taken;
  {
    std::lock_guard lock(mutex_);
    taken = std::exchange(held_, {});
  }
  for (const auto& held : taken) {
    std::lock_guard lock(held->mutex);
    if (held->phase == HeldRequest::Phase::Opening) {
      held->phase = HeldRequest::Phase::Dropped;
      held->changed.notify_all();
    }
  }
}

std::optional<Result<void>> claimHeldRequest(HeldRequests& heldRequests, const HttpRequest& request,
                                             const HttpStreamSink& sink,
                                             HttpClient::Duration timeout) {
  auto held = heldRequests.take(request);
  if (!held) return std::nullopt;
  std::unique_lock lock(held->mutex);
  if (held->phase != HeldRequest::Phase::Opening) return std::nullopt;
  held->sink = &sink;
  if (timeout.count() > 0) held->deadline = SteadyClock::now() + timeout;
  held->phase = HeldRequest::Phase::Claimed;
  held->changed.notify_all();
  held->changed.wait(lock, [&] { return held->phase == HeldRequest::Phase::Done; });
  if (held->sentNothing || !held->result) return std::nullopt;
  return std::move(*held->result);
}

}  // namespace detail

void HttpClient::preconnect(const HttpRequest& request) const {
  if (!initCurl()) return;
  detail::HeldRequests& registry = system_.connections->held();
  auto held = registry.add(request, system_);
  if (!held) return;
  try {
    std::thread([held] { detail::runHeld(held); }).detach();
  } catch (const std::system_error&) {
    // No thread to hold it: the request will open its own connection.
    registry.remove(held);
  }
}

void HttpClient::closePreconnected() const {
  system_.connections->closePreconnected();
}

}  // namespace tl
