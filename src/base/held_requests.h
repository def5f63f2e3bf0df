// The requests of one HttpConnections held on connections opened ahead of
// them (HttpClient::preconnect), each until the same request claims it, it
// is dropped, or it has been held too long. Internal to src/base.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "base/http.h"

namespace tl::detail {

struct HeldRequest;

class HeldRequests {
 public:
  // A new entry, or null when the same request is already held.
  std::shared_ptr<HeldRequest> add(const HttpRequest& request, const HttpSystemSettings& system);
  // The entry held for exactly this request, taken out; null when none is.
  std::shared_ptr<HeldRequest> take(const HttpRequest& request);
  void remove(const std::shared_ptr<HeldRequest>& held);
  // Every entry not yet claimed ends with nothing sent.
  void dropUnclaimed();

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<HeldRequest>> held_;
};

}  // namespace tl::detail
