// A stand-in for the account and identity endpoints on 127.0.0.1: scripted
// answers per path (one-shot answers first, then the standing one) and a log
// of what arrived.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/http_server.h"

namespace tl::testing {

struct ServiceAnswer {
  int status = 200;
  std::string body{};
  std::string content_type = "application/json";
  // Promise more bytes than `body` and close the connection after it.
  bool cut = false;
  // Never answer until the service is destroyed (the client times out).
  bool hang = false;
};

struct SeenRequest {
  std::string method;
  std::string path;
  std::string authorization;
  std::string body;
  bool has_content_type = false;
};

class AccountService {
 public:
  AccountService();
  ~AccountService();

  // The standing answer for a path ("/v1/tl/me", "/v1/tl/providers",
  // "/v1/tl/web-session"); unset paths answer 404.
  void answer(const std::string& path, ServiceAnswer a);
  // Answers given once each, in order, before the standing one.
  void queue(const std::string& path, ServiceAnswer a);

  std::vector<SeenRequest> requests() const;
  std::string url() const { return server_.url(); }

 private:
  void serve(const httplib::Request& req, httplib::Response& res);

  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool closing_ = false;
  std::map<std::string, ServiceAnswer> standing_;
  std::map<std::string, std::deque<ServiceAnswer>> queued_;
  std::vector<SeenRequest> seen_;
  TestHttpServer server_;
};

}  // namespace tl::testing
