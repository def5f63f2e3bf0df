// What `tl access-request` reports: one of seven states, as a sentence or as
// one JSON object.
#pragma once

#include <chrono>
#include <string>

#include "base/error.h"
#include "config/config.h"

namespace tl::auth {

struct AccessRequestOutcome {
  std::string state{};        // "signed_out", "invalid_credential", "not_requested", "open",
                              // "granted", "declined" or "unavailable"
  std::string requestedAt{};  // RFC 3339 UTC, empty without a request
  std::string resolvedAt{};   // empty when not resolved or not sent
  std::string reason{};       // the error's text for "invalid_credential" and "unavailable"
};

// The command passes this time-out to the service calls.
inline constexpr std::chrono::milliseconds kAccessRequestCommandTimeout{5000};

// Reads the stored token and asks the service (files the request when
// `ask`); never fails: a failure is the state "unavailable".
AccessRequestOutcome resolveAccessRequest(bool ask, const config::Config& config);

// The sentence of the text output, with its line break.
std::string accessRequestText(const AccessRequestOutcome& outcome);
// The JSON object with sorted keys and a line break.
std::string accessRequestJSON(const AccessRequestOutcome& outcome);

}  // namespace tl::auth
