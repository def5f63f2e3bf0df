/*
 * Answers HTTP requests from tables that a test may change while the server runs, so mutex_ guards
 * the tables, the log and the flags. GET and POST requests of any path end in serve, which logs
 * the request, waits while its path is held, picks an answer under the lock and sends it after
 * unlocking. The condition variable released_ wakes both held requests and the pauses of a
 * trickled body, and closing_ ends both kinds of wait.
 */
#include "support/fake_service.h"

#include <memory>

namespace tl::testing {

FakeService::FakeService(Transport transport) : server_(transport) {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
  server_.server().Get(".*", handler);
  server_.server().Post(".*", handler);
  server_.start();
}

// Handlers may still be waiting on released_, and stop() joins the server thread, so closing_ must
// be set and announced before it.
FakeService::~FakeService() {
  release();
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  released_.notify_all();
  server_.stop();
}

bool FakeService::closingAfter(std::chrono::milliseconds pause) {
  std::unique_lock lock(mutex_);
  // The predicate's value is the result: true as soon as closing_ is set, false once the whole
  // pause has passed. A notification from release() alone does not cut the pause short.
  return released_.wait_for(lock, pause, [&] { return closing_; });
}

void FakeService::answer(const std::string& path, ServiceAnswer a) {
  std::lock_guard lock(mutex_);
  standing_[path] = std::move(a);
}

void FakeService::queue(const std::string& path, ServiceAnswer a) {
  std::lock_guard lock(mutex_);
  queued_[path].push_back(std::move(a));
}

void FakeService::script(const std::string& path, std::vector<ServiceAnswer> answers) {
  std::lock_guard lock(mutex_);
  auto& queued = queued_[path];
  // This replaces answers still queued. For A, B, C the queue keeps A and B, and C becomes the
  // standing answer; an empty list clears the queue and leaves the standing answer alone.
  queued.assign(answers.begin(), answers.end());
  if (!queued.empty()) {
    standing_[path] = std::move(queued.back());
    queued.pop_back();
  }
}

void FakeService::hold(const std::string& path) {
  std::lock_guard lock(mutex_);
  held_.insert(path);
}

void FakeService::release() {
  {
    std::lock_guard lock(mutex_);
    held_.clear();
  }
  released_.notify_all();
}

std::vector<SeenRequest> FakeService::requests() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

std::vector<SeenRequest> FakeService::requests(const std::string& path) const {
  std::vector<SeenRequest> matching;
  for (auto& seen : requests()) {
    if (seen.path == path) matching.push_back(std::move(seen));
  }
  return matching;
}

void FakeService::forgetRequests() {
  std::lock_guard lock(mutex_);
  seen_.clear();
}

void FakeService::serve(const httplib::Request& req, httplib::Response& res) {
  ServiceAnswer a{.status = 404, .body = "{}"};
  {
    std::unique_lock lock(mutex_);
    // Logged before the wait, so a test can see a held request in requests() while its client
    // still waits.
    seen_.push_back({.method = req.method,
                     .path = req.path,
                     .authorization = req.get_header_value("Authorization"),
                     .body = req.body,
                     .contentType = req.get_header_value("Content-Type"),
                     .hasContentType = req.has_header("Content-Type")});
    // The wait gives up the lock, so the test can still change answers or call release()
    // meanwhile.
    released_.wait(lock, [&] { return closing_ || !held_.contains(req.path); });
    if (auto q = queued_.find(req.path); q != queued_.end() && !q->second.empty()) {
      a = q->second.front();
      q->second.pop_front();
    } else if (auto s = standing_.find(req.path); s != standing_.end()) {
      a = s->second;
    }
  }
  res.status = a.status;
  for (const auto& [name, value] : a.headers) res.set_header(name, value);
  if (a.contentType.empty()) return;
  if (a.trickle.count() > 0) {
    // The provider runs after serve has returned and its local answer is gone, so it shares
    // ownership of a copy of the body.
    auto body = std::make_shared<std::string>(a.body);
    res.set_content_provider(
        100000000, a.contentType,
        [this, body, pause = a.trickle](size_t offset, size_t, httplib::DataSink& sink) {
          if (offset == 0 && !body->empty()) return sink.write(body->data(), body->size());
          return !closingAfter(pause) && sink.write("x", 1);
        });
    return;
  }
  if (a.cut) {
    auto body = std::make_shared<std::string>(a.body);
    // A body of 20 bytes promises 1020: the call at offset 0 sends the 20, and the call at offset
    // 20 returns false, which ends the connection early.
    res.set_content_provider(body->size() + 1000, a.contentType,
                             [body](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset > 0) return false;
                               sink.write(body->data(), body->size());
                               return true;
                             });
    return;
  }
  res.set_content(a.body, a.contentType);
}

}  // namespace tl::testing
