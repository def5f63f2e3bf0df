// The device-authorization protocol of Tarn Identity: start a pairing, poll
// it, and revoke a replaced session. The device code and tokens never appear
// in any error text.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "base/http.h"
#include "base/json.h"

namespace tl::auth {

const Error& ErrAuthPending();
const Error& ErrDeviceSlowDown();
const Error& ErrDeviceDenied();
const Error& ErrDeviceExpired();
const Error& ErrDeviceInvalid();
const Error& ErrDeviceConsumed();
const Error& ErrDeviceRateLimited();
const Error& ErrDeviceMalformed();

struct DeviceStartResult {
  std::string deviceCode;
  std::string userCode;
  std::string verificationPath;
  int64_t expiresIn = 0;  // seconds
  int64_t interval = 0;   // seconds
};

struct DevicePollResult {
  std::string token;
  std::string audience;
  int64_t expiresAt = 0;  // Unix milliseconds
};

// Every request of one login shares a client with this overall time-out.
inline constexpr std::chrono::milliseconds kIdentityTimeout{15000};
// The service's start answer carries no lifetime; a pairing lasts this long.
inline constexpr int64_t kPairingLifetimeSeconds = 600;
// Answers larger than this are not read further.
inline constexpr size_t kDeviceAnswerLimit = 65536;

// Whom the device flow names as its client, and the audience its tokens
// must carry: the configured identityClientID and identityAudience.
struct DeviceClientIdentity {
  std::string clientID = "tl";
  std::string audience = "tl";
};

// "Tarnline on " and the operating system's name.
std::string deviceLabelFor(std::string_view goos);
// The label for the operating system this program was built for.
std::string deviceLabel();

// The identity base with "/v1/public/device/<action>" appended after its
// own path; a base without scheme or host, or with a query or fragment, is
// refused.
[[nodiscard]] Result<std::string> deviceEndpoint(std::string_view base, std::string_view action);

// Reads exactly one JSON value from at most kDeviceAnswerLimit bytes of body.
[[nodiscard]] Result<Json> decodeOne(std::string_view body);

// An answer of the identity service: its status, and at most
// kDeviceAnswerLimit bytes of its body.
struct DeviceAnswer {
  int status = 0;
  std::string body;
  // The connection failed while the body was arriving.
  bool bodyReadFailed = false;
};

// Sends the JSON body to the device action; any HTTP status is an answer.
// A redirect to another origin is not followed: the device code goes only
// to the configured service, and the error names where it was sent.
[[nodiscard]] Result<DeviceAnswer> postDevice(std::string_view base, std::string_view action,
                                              const Json& body, const HttpClient& client);

[[nodiscard]] Result<DeviceStartResult> DeviceStart(std::string_view base,
                                                    std::string_view deviceLabel,
                                                    const HttpClient& client,
                                                    const DeviceClientIdentity& identity = {});

[[nodiscard]] Result<DevicePollResult> devicePollAt(std::string_view base,
                                                    std::string_view deviceCode,
                                                    const HttpClient& client, const Clock& clock,
                                                    const DeviceClientIdentity& identity = {});

// What DeviceStart and devicePollAt make of an answer, apart from sending.
[[nodiscard]] Result<DeviceStartResult> decodeDeviceStartAnswer(const DeviceAnswer& answer);
[[nodiscard]] Result<DevicePollResult> decodeDevicePollAnswer(const DeviceAnswer& answer,
                                                              TimePoint now,
                                                              std::string_view audience = "tl");

[[nodiscard]] Result<void> RevokeSession(std::string_view base, std::string_view token,
                                         const HttpClient& client);

}  // namespace tl::auth
