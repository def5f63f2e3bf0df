// A stand-in Tarn Identity on 127.0.0.1: scripted answers for start, poll and
// revoke, and a record of what the launcher sent.
#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "support/http_server.h"

namespace tl::testing {

struct ScriptedAnswer {
  int status = 200;
  std::string body{};
  std::string content_type = "application/json";
};

class FakeIdentity {
 public:
  FakeIdentity() {
    auto& s = server_.server();
    s.Post("/v1/public/device/start", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      start_bodies.push_back(req.body);
      start_content_types.push_back(req.get_header_value("Content-Type"));
      answer(start_answer, res);
    });
    s.Post("/v1/public/device/poll", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      poll_bodies.push_back(req.body);
      // The last scripted answer repeats.
      ScriptedAnswer next =
          poll_answers.empty() ? ScriptedAnswer{500, "no script"} : poll_answers.front();
      if (poll_answers.size() > 1) poll_answers.pop_front();
      answer(next, res);
    });
    s.Post("/v1/public/session/revoke",
           [this](const httplib::Request& req, httplib::Response& res) {
             std::lock_guard lock(mutex_);
             revoke_authorizations.push_back(req.get_header_value("Authorization"));
             revoke_content_types.push_back(req.get_header_value("Content-Type"));
             res.status = revoke_status;
           });
    server_.start();
  }

  std::string url(const std::string& path = "") const { return server_.url(path); }

  // Answers of the usual shapes.
  static ScriptedAnswer started(const std::string& user_code = "ABCD-1234", int interval = 5) {
    return {201, R"({"deviceCode":"secret-device-code","userCode":")" + user_code +
                     R"(","verificationPath":"/device","intervalSeconds":)" +
                     std::to_string(interval) + "}"};
  }
  static ScriptedAnswer pollStatus(const std::string& status, int http_status = 400) {
    return {http_status, R"({"status":")" + status + R"("})"};
  }
  static ScriptedAnswer token(const std::string& token, const std::string& audience = "tl",
                              std::chrono::milliseconds valid_for = std::chrono::hours(24)) {
    const auto expires = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch() + valid_for)
                             .count();
    return {200, R"({"token":")" + token + R"(","audience":")" + audience + R"(","expiresAt":)" +
                     std::to_string(expires) + "}"};
  }

  // Set these before the flow runs; read the records after it.
  ScriptedAnswer start_answer = started();
  std::deque<ScriptedAnswer> poll_answers{};
  int revoke_status = 204;
  std::vector<std::string> start_bodies{};
  std::vector<std::string> start_content_types{};
  std::vector<std::string> poll_bodies{};
  std::vector<std::string> revoke_authorizations{};
  std::vector<std::string> revoke_content_types{};

 private:
  static void answer(const ScriptedAnswer& a, httplib::Response& res) {
    res.status = a.status;
    res.set_content(a.body, a.content_type.c_str());
  }
  std::mutex mutex_;
  TestHttpServer server_;
};

}  // namespace tl::testing
