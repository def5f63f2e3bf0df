/*
 * Answers GET and POST requests with replies scripted per path, logging each request first. The
 * test's thread fills the maps while server threads read them in serve(), so mutex_ guards both
 * maps, the log and closing_. The destructor has to wake hanging handlers before it stops the
 * server, since stopping waits for them to finish.
 */
#include "support/account_service.h"

#include <memory>

namespace tl::testing {

AccountService::AccountService() {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
  server_.server().Get(".*", handler);
  server_.server().Post(".*", handler);
  server_.start();
}

AccountService::~AccountService() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock, so a handler between its check of closing_ and its sleep cannot miss the
    // wake-up.
    closing_ = true;
  }
  released_.notify_all();
  server_.stop();
}

void AccountService::answer(const std::string& path, ServiceAnswer a) {
  std::lock_guard lock(mutex_);
  standing_[path] = std::move(a);
}

void AccountService::queue(const std::string& path, ServiceAnswer a) {
  std::lock_guard lock(mutex_);
  queued_[path].push_back(std::move(a));
}

std::vector<SeenRequest> AccountService::requests() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

void AccountService::serve(const httplib::Request& req, httplib::Response& res) {
  ServiceAnswer a{.status = 404, .body = "{}"};
  {
    std::unique_lock lock(mutex_);
    seen_.push_back({.method = req.method,
                     .path = req.path,
                     .authorization = req.get_header_value("Authorization"),
                     .body = req.body,
                     .has_content_type = req.has_header("Content-Type")});
    if (auto q = queued_.find(req.path); q != queued_.end() && !q->second.empty()) {
      // A queued answer is used up even if it hangs, so a repeated request moves on to the next
      // one.
      a = q->second.front();
      q->second.pop_front();
    } else if (auto s = standing_.find(req.path); s != standing_.end()) {
      a = s->second;
    }
    if (a.hang) {
      released_.wait(lock, [this] { return closing_; });
      return;
    }
  }
  res.status = a.status;
  if (a.cut) {
    auto body = std::make_shared<std::string>(a.body);
    // A 20-byte body announces 1020 bytes. The second call comes with offset 20 and returns false,
    // which breaks off the response.
    res.set_content_provider(body->size() + 1000, a.content_type,
                             [body](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset > 0) return false;
                               sink.write(body->data(), body->size());
                               return true;
                             });
    return;
  }
  res.set_content(a.body, a.content_type);
}

}  // namespace tl::testing
