// The identity service's device-login endpoints on a FakeService, with
// answers of the usual shapes. Until a test says otherwise, start succeeds,
// poll fails (nothing scripted) and revoke succeeds.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "support/fake_service.h"

namespace tl::testing {

class FakeIdentity : public FakeService {
 public:
  static constexpr const char* kStart = "/v1/public/device/start";
  static constexpr const char* kPoll = "/v1/public/device/poll";
  static constexpr const char* kRevoke = "/v1/public/session/revoke";

  FakeIdentity() {
    answer(kStart, started());
    answer(kPoll, {500, "no script"});
    answer(kRevoke, {.status = 204, .contentType = ""});
  }

  // The poll answers in order; the last one repeats.
  void polls(std::vector<ServiceAnswer> answers) { script(kPoll, std::move(answers)); }

  // The Authorization header of every revoke request.
  std::vector<std::string> revokeAuthorizations() const {
    std::vector<std::string> seen;
    for (const auto& r : requests(kRevoke)) seen.push_back(r.authorization);
    return seen;
  }

  static ServiceAnswer started(const std::string& userCode = "ABCD-1234", int64_t interval = 5) {
    return {201, R"({"deviceCode":"secret-device-code","userCode":")" + userCode +
                     R"(","verificationPath":"/device","intervalSeconds":)" +
                     std::to_string(interval) + "}"};
  }
  static ServiceAnswer pollStatus(const std::string& status, int httpStatus = 400) {
    return {httpStatus, R"({"status":")" + status + R"("})"};
  }
  static ServiceAnswer token(const std::string& token, const std::string& audience = "tl",
                             std::chrono::milliseconds validFor = std::chrono::hours(24)) {
    const auto expires = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch() + validFor)
                             .count();
    return {200, R"({"token":")" + token + R"(","audience":")" + audience + R"(","expiresAt":)" +
                     std::to_string(expires) + "}"};
  }
};

}  // namespace tl::testing
