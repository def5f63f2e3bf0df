// A completion signal that is raised once and can be tested without
// blocking or waited for.
#pragma once

#include <condition_variable>
#include <mutex>

namespace tl::launch {

class OneShot {
 public:
  void signal() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
  }
  bool ready() const {
    std::lock_guard lock(mu_);
    return done_;
  }
  void wait() const {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return done_; });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool done_ = false;
};

}  // namespace tl::launch
