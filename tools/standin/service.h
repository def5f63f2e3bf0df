// The stand-in Tarnline service: identity, account, relay and release host
// on one base URL, answering as its scenario says and logging every request.
#pragma once

#include <httplib.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "scenario.h"

namespace standin {

class Service {
 public:
  explicit Service(Scenario scenario);
  void install(httplib::Server& server);

 private:
  struct Pairing {
    int polls = 0;
    bool approved = false;
    bool consumed = false;
  };
  struct AccessRequest {
    std::string id;
    std::string status;
    long long createdAt = 0;
    long long resolvedAt = 0;
  };

  void log(const httplib::Request& req);
  // Whether the request carries a bearer token the service accepts.
  bool bearerAccepted(const httplib::Request& req);
  bool authorize(const httplib::Request& req, httplib::Response& res);

  void deviceStart(const httplib::Request& req, httplib::Response& res);
  void devicePoll(const httplib::Request& req, httplib::Response& res);
  void revoke(const httplib::Request& req, httplib::Response& res);
  void me(const httplib::Request& req, httplib::Response& res);
  void providers(const httplib::Request& req, httplib::Response& res);
  void webSession(const httplib::Request& req, httplib::Response& res);
  void accessRequest(const httplib::Request& req, httplib::Response& res, bool ask);
  void relay(const httplib::Request& req, httplib::Response& res);
  void release(const httplib::Request& req, httplib::Response& res);

  std::mutex mutex_;
  Scenario scenario_;
  std::map<std::string, Pairing> pairings_;
  std::set<std::string> issued_;
  std::set<std::string> revoked_;
  size_t meFailuresServed_ = 0;
  std::vector<AccessRequest> accessRequests_;
  nlohmann::json log_ = nlohmann::json::array();
  int counter_ = 0;
};

}  // namespace standin
