// Access requests: asking an operator for access to the service and reading
// the state of that ask. Reading never files anything.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/http.h"
#include "base/rfc3339.h"

namespace tl::auth {

// Every failure here other than a rejected token wraps this.
const Error& ErrAccessRequestUnavailable();

struct AccessRequest {
  std::string id;
  std::string subjectID;
  std::string status;  // "open", "granted" or "declined"
  TimePoint createdAt{};
  std::optional<TimePoint> resolvedAt{};
};

// Answers are cut off after this many bytes.
inline constexpr size_t kAccessRequestAnswerLimit = 1048576;

// The request of an answer envelope, or none when the service has none.
[[nodiscard]] Result<std::optional<AccessRequest>> parseAccessRequestEnvelope(
    std::string_view body);

[[nodiscard]] Result<std::optional<AccessRequest>> callAccessRequestRoute(
    std::string_view method, const std::string& url, std::string_view token,
    const HttpClient& client, const std::vector<int>& accepted);

// Files the request (filing twice is one ask).
[[nodiscard]] Result<AccessRequest> AskForAccess(std::string_view base, std::string_view token,
                                                 const HttpClient& client);

[[nodiscard]] Result<std::optional<AccessRequest>> FetchAccessRequest(std::string_view base,
                                                                      std::string_view token,
                                                                      const HttpClient& client);

}  // namespace tl::auth
