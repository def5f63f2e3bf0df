// The Tarnline service faked on 127.0.0.1 for one test: scripted answers per
// path (one-shot answers first, then the standing one; unset paths answer
// 404) and a log of what arrived. Account, identity and release endpoints
// are all routes of this one server.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/http_server.h"

namespace tl::testing {

struct ServiceAnswer {
  int status = 200;
  std::string body{};
  // Empty: the answer has no body at all.
  std::string contentType = "application/json";
  // Promise more bytes than `body` and close the connection after it.
  bool cut = false;
  // Above zero: promise 100,000,000 bytes, send `body`, then one byte each
  // `trickle` until the client goes or the service ends.
  std::chrono::milliseconds trickle{0};
  std::vector<std::pair<std::string, std::string>> headers{};
};

struct SeenRequest {
  std::string method;
  std::string path;
  std::string authorization;
  std::string body;
  std::string contentType;
  bool hasContentType = false;
};

class FakeService {
 public:
  // Over TLS with the test authority's certificate when asked.
  explicit FakeService(Transport transport = Transport::Plain);
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  // The standing answer for a path.
  void answer(const std::string& path, ServiceAnswer a);
  // Answers given once each, in order, before the standing one.
  void queue(const std::string& path, ServiceAnswer a);
  // The answers in order, the last one standing.
  void script(const std::string& path, std::vector<ServiceAnswer> answers);

  // Requests for a held path wait until release() or the end of the service
  // (the client times out), and then get the answer current at that moment.
  void hold(const std::string& path);
  void release();

  std::vector<SeenRequest> requests() const;
  std::vector<SeenRequest> requests(const std::string& path) const;
  void forgetRequests();

  std::string url(const std::string& path = "") const { return server_.url(path); }

 private:
  void serve(const httplib::Request& req, httplib::Response& res);
  // Whether the service is ending; otherwise waits `pause` first.
  bool closingAfter(std::chrono::milliseconds pause);

  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool closing_ = false;
  std::set<std::string> held_;
  std::map<std::string, ServiceAnswer> standing_;
  std::map<std::string, std::deque<ServiceAnswer>> queued_;
  std::vector<SeenRequest> seen_;
  TestHttpServer server_;
};

}  // namespace tl::testing
