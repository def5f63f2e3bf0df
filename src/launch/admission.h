// Session admission: does the stored token still admit its holder? One
// account check (FetchMe) with one immediate second try on transient
// failures, all inside a fixed bound so a launch never waits long.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "auth/account_records.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/http.h"

namespace tl::launch {

// No new attempt starts after this much time, and it caps each attempt.
inline constexpr std::chrono::seconds authAdmissionBound{10};
inline constexpr int authAdmissionAttempts = 2;
// The client time-out both callers use for the account check.
inline constexpr HttpClient::Duration authProbeTimeout{5000};

// No token at all; a separate value, not ErrNotLoggedIn.
const Error& errNoSavedToken();
// The service rejected the token; wraps auth::ErrNotLoggedIn.
const Error& errTokenRejected();

// The clock (its steady time bounds the attempts) and the account call,
// replaceable in tests.
struct AdmissionDeps {
  Clock clock;
  std::function<Result<auth::MeResult>(std::string_view authHost, std::string_view token,
                                       const HttpClient& client)>
      fetchMe;
};
AdmissionDeps defaultAdmissionDeps();

// The account record when the token admits its holder (the account service
// was reached); otherwise errNoSavedToken, errTokenRejected,
// auth::ErrAccessNotGranted unchanged, or "Session verification
// unavailable; try again: <last error>". `authHost` is the access-check
// base URL; `httpClient` carries the caller's time-out.
[[nodiscard]] Result<auth::MeResult> authGate(std::string_view token, std::string_view authHost,
                                              const HttpClient& httpClient,
                                              const AdmissionDeps& deps = defaultAdmissionDeps());

// FetchMe with the bounded retry.
[[nodiscard]] Result<auth::MeResult> fetchMeForAdmission(
    std::string_view authHost, std::string_view token, const HttpClient& httpClient,
    const AdmissionDeps& deps = defaultAdmissionDeps());

// True for a failure to build or complete the request (no answer arrived)
// and for a StatusError of 502, 503 or 504.
bool admissionRetryable(const Error& err);

}  // namespace tl::launch
