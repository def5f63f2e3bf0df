/*
 * Speaks the device login protocol with the identity service: it starts a pairing, polls for its
 * token and revokes a session. Starting and polling run in two halves. postDevice checks the base,
 * sends the JSON and returns a DeviceAnswer holding whatever status came back, and a decode
 * function then turns that answer into a result or one of the shared Err values. The decoders do
 * no I/O, so a hand-built answer can drive them. Nothing is kept between calls, so the caller
 * carries the device code from start to poll and sets the pace.
 */
#include "auth/device_login.h"

#include <fmt/format.h>

#include <algorithm>

#include "auth/json_fields.h"
#include "base/platform.h"
#include "base/text.h"
#include "base/url.h"

namespace tl::auth {

// These functions hand out one shared object per outcome, built on first use, so the login flow
// can branch on identity with err.is(...) instead of comparing message text. This one and
// ErrDeviceSlowDown keep the polling loop going; another error from a poll ends the pairing.
const Error& ErrAuthPending() {
  static const Error err("authorization pending");
  return err;
}
const Error& ErrDeviceSlowDown() {
  static const Error err("device polling too quickly");
  return err;
}
const Error& ErrDeviceDenied() {
  static const Error err("device flow denied");
  return err;
}
const Error& ErrDeviceExpired() {
  static const Error err("device code expired");
  return err;
}
const Error& ErrDeviceInvalid() {
  static const Error err("invalid device authorization");
  return err;
}
const Error& ErrDeviceConsumed() {
  static const Error err("device authorization already consumed");
  return err;
}
const Error& ErrDeviceRateLimited() {
  static const Error err("device authorization rate limited");
  return err;
}
const Error& ErrDeviceMalformed() {
  static const Error err("malformed identity response");
  return err;
}

namespace {

constexpr std::string_view kDevicePath = "/v1/public/device/";
constexpr std::string_view kRevokePath = "/v1/public/session/revoke";

// The base without trailing "/", once it is known to be scheme://host with
// at most a path after it.
Result<std::string> validIdentityBase(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  auto parts = parseUrl(base);
  // A bare "?" or "#" at the end leaves the parsed query or fragment empty, so the raw text is
  // searched as well. Without that, the appended path would land inside a query or fragment.
  if (!parts || parts->scheme.empty() || parts->host.empty() || !parts->query.empty() ||
      !parts->fragment.empty() || base.find('?') != std::string_view::npos ||
      base.find('#') != std::string_view::npos) {
    return fail("invalid identity service URL");
  }
  return std::string(base);
}

// A missing key or null reads as the zero value.
Result<std::string> textOrEmpty(const Json& object, std::string_view key) {
  // A value of the wrong JSON type still comes back as an error, so callers can tell a bad field
  // from an absent one.
  return TL_TRY(stringField(object, key)).value_or(std::string());
}

Result<int64_t> integerOrZero(const Json& object, std::string_view key) {
  return TL_TRY(integerField(object, key)).value_or(0);
}

// The answer decoded as one JSON object, or ErrDeviceMalformed.
Result<Json> answerObject(const DeviceAnswer& answer) {
  if (answer.bodyReadFailed) return fail(ErrDeviceMalformed());
  // An answer cut at the size limit is not flagged as failed, so it gets this far; an object still
  // open at the cut is refused here as malformed.
  auto value = decodeOne(answer.body);
  if (!value || !value->is_object()) return fail(ErrDeviceMalformed());
  return std::move(*value);
}

}  // namespace

std::string deviceLabelFor(std::string_view goos) {
  std::string_view name = "this platform";
  if (goos == "darwin") {
    name = "macOS";
  } else if (goos == "windows") {
    name = "Windows";
  } else if (goos == "linux") {
    name = "Linux";
  }
  return "Tarnline on " + std::string(name);
}

std::string deviceLabel() {
  return deviceLabelFor(platform::goos());
}

Result<std::string> deviceEndpoint(std::string_view base, std::string_view action) {
  std::string valid = TL_TRY(validIdentityBase(base));
  // The action is appended unescaped, so it must already be fit for a path. A base path of "/id/"
  // with the action "poll" gives "/id/v1/public/device/poll".
  return valid + std::string(kDevicePath) + std::string(action);
}

Result<Json> decodeOne(std::string_view body) {
  // The cut counts bytes: a value that crosses the limit fails as broken, while anything after the
  // limit goes unnoticed.
  if (body.size() > kDeviceAnswerLimit) body = body.substr(0, kDeviceAnswerLimit);
  auto value = parseSingleJsonValue(body);
  if (!value) {
    // A value followed by anything but white space reads as a different
    // failure from a broken value; both are refused.
    if (parseFirstJsonValue(body)) return fail("unexpected response data");
    return fail(value.error());
  }
  return value;
}

Result<DeviceAnswer> postDevice(std::string_view base, std::string_view action, const Json& body,
                                const HttpClient& client) {
  auto url = deviceEndpoint(base, action);
  if (!url) return fail(url.error());
  std::string encoded;
  try {
    // Strict handling throws on text that is not valid UTF-8. The exception is turned into a
    // Result here, with a fixed message that repeats nothing of the body.
    encoded = body.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception&) {
    return fail("cannot encode device request");
  }
  HttpRequest request{
      .method = "POST",
      .url = *url,
      .headers = {{"Content-Type", "application/json"}},
      .body = std::move(encoded),
  };

  DeviceAnswer answer;
  bool cutAtLimit = false;
  HttpStreamSink sink{
      .onHeaders = [&](int status, const HttpHeaders&) -> Result<void> {
        answer.status = status;
        return {};
      },
      .onBody = [&](std::string_view chunk) -> Result<void> {
        // The body never grows past the limit, so this subtraction cannot wrap. With 65000 bytes
        // held and a chunk of 1000, room is 536: those 536 are kept and the transfer stops. A
        // chunk that fits exactly is no cut.
        const size_t room = kDeviceAnswerLimit - answer.body.size();
        answer.body.append(chunk.substr(0, std::min(room, chunk.size())));
        if (chunk.size() > room) {
          // Nothing past the limit is read; the rest of the answer is dropped.
          cutAtLimit = true;
          // Failing is how the sink stops the transfer; cutAtLimit lets the code below tell this
          // deliberate stop from a real error.
          return fail("answer limit reached");
        }
        return {};
      },
  };
  auto sent = client.stream(request, sink);
  if (!sent && !cutAtLimit) {
    // Said as it is: where the service pointed is worth knowing, and the
    // device code never went there.
    if (isRedirectRefused(sent.error())) return fail(sent.error());
    // A status of 0 means no headers arrived.
    if (answer.status == 0 && isRequestNotBuilt(sent.error()))
      return fail("cannot build device request");
    if (isTransportFailure(sent.error()) || answer.status == 0) {
      return fail("identity service is unavailable");
    }
    // The status survives a lost body, so a 429 is still reported as rate limiting.
    answer.bodyReadFailed = true;
  }
  return answer;
}

Result<DeviceStartResult> DeviceStart(std::string_view base, std::string_view deviceLabel,
                                      const HttpClient& client,
                                      const DeviceClientIdentity& identity) {
  const Json body = {{"client_id", identity.clientID}, {"device_label", std::string(deviceLabel)}};
  DeviceAnswer answer = TL_TRY(postDevice(base, "start", body, client));
  return decodeDeviceStartAnswer(answer);
}

Result<DeviceStartResult> decodeDeviceStartAnswer(const DeviceAnswer& answer) {
  // The status is judged before the body, so a refusal needs no readable JSON.
  if (answer.status == 429) return fail(ErrDeviceRateLimited());
  if (answer.status != 201) {
    return fail(fmt::format("device authorization start failed (status {})", answer.status));
  }
  Json object = TL_TRY(answerObject(answer));
  auto deviceCode = textOrEmpty(object, "deviceCode");
  auto userCode = textOrEmpty(object, "userCode");
  auto path = textOrEmpty(object, "verificationPath");
  auto interval = integerOrZero(object, "intervalSeconds");
  // The path must match exactly because the login flow appends it to the base and may open the
  // result in a browser. The interval has only a lower bound here; DevicePollSchedule caps large
  // ones.
  if (!deviceCode || !userCode || !path || !interval || deviceCode->empty() || userCode->empty() ||
      *path != "/device" || *interval <= 0) {
    return fail(ErrDeviceMalformed());
  }
  return DeviceStartResult{
      .deviceCode = std::move(*deviceCode),
      .userCode = std::move(*userCode),
      .verificationPath = std::move(*path),
      .expiresIn = kPairingLifetimeSeconds,
      .interval = *interval,
  };
}

Result<DevicePollResult> devicePollAt(std::string_view base, std::string_view deviceCode,
                                      const HttpClient& client, const Clock& clock,
                                      const DeviceClientIdentity& identity) {
  const Json body = {{"client_id", identity.clientID}, {"device_code", std::string(deviceCode)}};
  DeviceAnswer answer = TL_TRY(postDevice(base, "poll", body, client));
  // The wall clock is read once the answer is in, so time spent on the request counts against the
  // token's expiry.
  return decodeDevicePollAnswer(answer, clock.wall(), identity.audience);
}

Result<DevicePollResult> decodeDevicePollAnswer(const DeviceAnswer& answer, TimePoint now,
                                                std::string_view audience) {
  if (answer.status == 200) {
    Json object = TL_TRY(answerObject(answer));
    auto token = textOrEmpty(object, "token");
    auto given = textOrEmpty(object, "audience");
    auto expiresAt = integerOrZero(object, "expiresAt");
    const int64_t nowMS =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    // Expiry is exclusive: at 5000 ms, an expiresAt of 5000 is refused and 5001 passes. A missing
    // expiresAt reads as 0 and so counts as long expired.
    if (!token || !given || !expiresAt || token->empty() || *given != audience ||
        nowMS >= *expiresAt) {
      return fail(ErrDeviceMalformed());
    }
    return DevicePollResult{
        .token = std::move(*token), .audience = std::move(*given), .expiresAt = *expiresAt};
  }
  // For a status other than 200 the word in the body decides, not the HTTP code. An error page
  // that is not a JSON object is therefore malformed, which ends the pairing.
  Json object = TL_TRY(answerObject(answer));
  auto status = textOrEmpty(object, "status");
  if (!status) return fail(ErrDeviceMalformed());
  if (*status == "pending") return fail(ErrAuthPending());
  if (*status == "slow_down") return fail(ErrDeviceSlowDown());
  if (*status == "denied") return fail(ErrDeviceDenied());
  if (*status == "expired") return fail(ErrDeviceExpired());
  if (*status == "invalid") return fail(ErrDeviceInvalid());
  if (*status == "consumed") return fail(ErrDeviceConsumed());
  return fail(ErrDeviceMalformed());
}

Result<void> RevokeSession(std::string_view base, std::string_view token,
                           const HttpClient& client) {
  std::string valid = TL_TRY(validIdentityBase(base));
  // A line break in the token would smuggle headers into the request.
  if (std::any_of(token.begin(), token.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
    // The cast above matters where char is signed: a byte such as 0xC3 would otherwise be negative
    // and be taken for a control character.
    return fail("cannot build session cleanup request");
  }
  HttpRequest request{
      .method = "POST",
      .url = valid + std::string(kRevokePath),
      // An empty header value keeps the client from labelling the empty body.
      .headers = {{"Authorization", "Bearer " + std::string(token)}, {"Content-Type", ""}},
      // Sent with a zero length, so the server does not wait for a body.
      .body = std::string(),
  };
  // Only the status matters: the transfer ends as soon as it is known, so a
  // body that stalls costs nothing.
  int status = 0;
  HttpStreamSink sink{
      .onHeaders = [&](int s, const HttpHeaders&) -> Result<void> {
        status = s;
        // This makes stream report an error even when the revocation worked, so the checks below
        // rely on status, and a failure counts as an outage only while status is still 0.
        return fail("body not wanted");
      },
      .onBody = {},
  };
  auto sent = client.stream(request, sink);
  // A redirect elsewhere revoked nothing: the token was never sent there.
  if (!sent && isRedirectRefused(sent.error())) return fail(sent.error());
  if (!sent && status == 0 && isRequestNotBuilt(sent.error()))
    return fail("cannot build session cleanup request");
  if (!sent && status == 0) return fail("identity service is unavailable");
  // Only 204 counts as revoked; another 2xx status is a failure too.
  if (status != 204) return fail(fmt::format("session cleanup failed (status {})", status));
  return {};
}

}  // namespace tl::auth
