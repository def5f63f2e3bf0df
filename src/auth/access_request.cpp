/*
 * Files or reads an access request over HTTP and turns the answer into a checked AccessRequest.
 * AskForAccess and FetchAccessRequest choose the method, path and accepted statuses;
 * callAccessRequestRoute sends the call, sorts its failures and hands an accepted body to
 * parseAccessRequestEnvelope. A 401 becomes ErrNotLoggedIn, while the other failures go through
 * unavailable, so a caller can tell a rejected token from a service that gave no usable answer. An
 * empty optional means that the service answered and has no request.
 */
#include "auth/access_request.h"

#include <fmt/format.h>

#include <algorithm>

#include "auth/credential_store.h"
#include "auth/json_fields.h"
#include "base/json.h"
#include "base/text.h"
#include "base/url.h"

namespace tl::auth {

const Error& ErrAccessRequestUnavailable() {
  static const Error err(
      "the access-request service did not answer, so nothing is known about any request right now");
  return err;
}

namespace {

// "<what>: <sentinel>", with the sentinel, not the underlying cause, in the chain.
Error unavailable(std::string_view what) {
  const Error& sentinel = ErrAccessRequestUnavailable();
  return Error::wrapped(fmt::format("{}: {}", what, sentinel.message()), sentinel);
}

// Does no range check of its own: both times it is given have passed fitsTimePoint in
// decodeRequest.
TimePoint fromUnixMillis(int64_t millis) {
  return TimePoint(std::chrono::milliseconds(millis));
}

// Times that a date-time can be written as (the years 0000 to 9999);
// anything further out cannot be a real submission time.
bool fitsTimePoint(int64_t millis) {
  using namespace std::chrono;
  // The range is half-open in milliseconds since 1970: 253402300799999, the last millisecond of
  // 9999, passes and 253402300800000 does not.
  constexpr int64_t first = sys_days{year{0} / January / 1}.time_since_epoch() / milliseconds(1);
  constexpr int64_t end = sys_days{year{10000} / January / 1}.time_since_epoch() / milliseconds(1);
  return millis >= first && millis < end;
}

// The match is exact, so the caller trims first: " open " is accepted after trimming, but "Open"
// is refused.
bool isKnownStatus(std::string_view status) {
  return status == "open" || status == "granted" || status == "declined";
}

// A header value may not carry line breaks or other control characters.
bool isHeaderSafe(std::string_view value) {
  // Without the cast, a platform with signed char would see bytes from 0x80 up as negative and
  // refuse them as control characters. A tab is refused too.
  return std::none_of(value.begin(), value.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

struct RawRequest {
  std::string id;
  std::string subjectID;
  std::string status;
  // The times stay optional so that a missing one is not mistaken for 0, which is a valid time in
  // 1970. The strings need no such difference: missing and empty both end up as "".
  std::optional<int64_t> createdAt;
  std::optional<int64_t> resolvedAt;
};

// Decoding with the usual rules: a missing key or null leaves the field
// empty, a value of another JSON type fails the whole request.
Result<RawRequest> decodeRequest(const Json& value) {
  if (!value.is_object()) return fail("not an object");
  auto id = stringField(value, "id");
  auto subjectID = stringField(value, "subject_id");
  auto status = stringField(value, "status");
  auto createdAt = integerField(value, "created_at");
  auto resolvedAt = integerField(value, "resolved_at");
  // The outer results are tested before the inner optionals are read, as a failed result has no
  // value to look into. A missing time passes here; the caller decides whether it may be missing.
  if (!id || !subjectID || !status || !createdAt || !resolvedAt ||
      (*createdAt && !fitsTimePoint(**createdAt)) ||
      (*resolvedAt && !fitsTimePoint(**resolvedAt))) {
    return fail("a field has the wrong type");
  }
  return RawRequest{
      .id = id->value_or(""),
      .subjectID = subjectID->value_or(""),
      .status = status->value_or(""),
      .createdAt = *createdAt,
      .resolvedAt = *resolvedAt,
  };
}

}  // namespace

Result<std::optional<AccessRequest>> parseAccessRequestEnvelope(std::string_view body) {
  auto envelope = parseSingleJsonValue(body);
  if (!envelope || !(envelope->is_object() || envelope->is_null())) {
    return fail(unavailable("the answer was not an object"));
  }
  // A missing key is a failure, but a null one is an answer: {} is refused, while {"request":
  // null} returns success with an empty optional.
  if (envelope->is_null() || !envelope->contains("request")) {
    return fail(unavailable("the answer carried no request"));
  }
  const Json& value = (*envelope)["request"];
  if (value.is_null()) return std::optional<AccessRequest>();

  auto raw = decodeRequest(value);
  if (!raw) return fail(unavailable("the request could not be read"));
  const std::string status(trimSpace(raw->status));
  if (!isKnownStatus(status))
    return fail(unavailable("the answer named a state this client does not know"));
  const std::string id(trimSpace(raw->id));
  // The identifier and submission time are required, whereas an empty subjectID is let through.
  if (id.empty()) return fail(unavailable("the request had no identifier"));
  if (!raw->createdAt) return fail(unavailable("the request had no submission time"));

  AccessRequest request{
      .id = id,
      .subjectID = std::string(trimSpace(raw->subjectID)),
      .status = status,
      .createdAt = fromUnixMillis(*raw->createdAt),
  };
  // The resolution time is not tied to the status, so a granted request without one is still
  // accepted.
  if (raw->resolvedAt) request.resolvedAt = fromUnixMillis(*raw->resolvedAt);
  return request;
}

Result<std::optional<AccessRequest>> callAccessRequestRoute(std::string_view method,
                                                            const std::string& url,
                                                            std::string_view token,
                                                            const HttpClient& client,
                                                            const std::vector<int>& accepted) {
  // Trimming comes before the header check, so a line break at the end of a stored token does not
  // get it refused, while one in the middle does.
  const std::string bearer(trimSpace(token));
  auto parsed = parseUrl(url);
  if (!parsed || !isHeaderSafe(bearer)) return fail(unavailable("the request could not be built"));
  HttpRequest request{
      .method = std::string(method),
      .url = url,
      .headers = {{"Authorization", "Bearer " + bearer}},
  };
  if (method == "POST") {
    // No body, but a zero length, so the server does not wait for one; the
    // empty header value keeps the client from labelling it.
    request.body = std::string();
    request.headers.emplace_back("Content-Type", "");
  }

  int status = 0;
  std::string body;
  // Set whenever a callback stops the stream on purpose, so that the failure this causes is not
  // taken for a broken connection.
  bool cutOff = false;
  HttpStreamSink sink{
      .onHeaders = [&](int s, const HttpHeaders&) -> Result<void> {
        // The status decides first: a refused answer's body is not waited for.
        status = s;
        if (std::find(accepted.begin(), accepted.end(), status) == accepted.end()) {
          cutOff = true;
          return fail("body not wanted");
        }
        return {};
      },
      .onBody = [&](std::string_view chunk) -> Result<void> {
        // Only an accepted answer's body is wanted, and only up to the limit.
        if (std::find(accepted.begin(), accepted.end(), status) == accepted.end()) {
          cutOff = true;
          return fail("body not wanted");
        }
        // The body never grows past the limit, so this cannot wrap below zero. With 1048000 bytes
        // held, room is 576: a chunk of 1000 adds 576 bytes and stops the stream, while a chunk of
        // exactly 576 fits without stopping it.
        const size_t room = kAccessRequestAnswerLimit - body.size();
        body.append(chunk.substr(0, std::min(room, chunk.size())));
        if (chunk.size() > room) {
          cutOff = true;
          return fail("answer limit reached");
        }
        return {};
      },
  };
  auto sent = client.stream(request, sink);
  // Tested first so that a refused redirect keeps its own message instead of being reported as an
  // unreachable service.
  if (!sent && isRedirectRefused(sent.error())) return fail(unavailable(sent.error().message()));
  const bool bodyFailed = !sent && !cutOff;
  // A status of 0 means that no headers arrived. Other body failures wait until the status has
  // been judged, since a refusal matters more than a broken body.
  if (bodyFailed && (isTransportFailure(sent.error()) || status == 0)) {
    return fail(unavailable("the service could not be reached"));
  }
  // Must precede the general status check, which would report 401 as unavailable. For a 401,
  // onHeaders sets cutOff, so bodyFailed is false and control reaches this line.
  if (status == 401) return fail(ErrNotLoggedIn());
  if (std::find(accepted.begin(), accepted.end(), status) == accepted.end()) {
    return fail(unavailable(fmt::format("the service answered {}", status)));
  }
  if (bodyFailed) return fail(unavailable("the answer could not be read"));
  // A body cut at the limit also comes here, and the parser decides whether the kept part is
  // readable.
  return parseAccessRequestEnvelope(body);
}

Result<AccessRequest> AskForAccess(std::string_view base, std::string_view token,
                                   const HttpClient& client) {
  auto request = TL_TRY(callAccessRequestRoute("POST", std::string(base) + "/v1/tl/access-requests",
                                               token, client, {200, 201}));
  // An empty optional is a normal result when reading, but after filing there must be a request to
  // return.
  if (!request) return fail(unavailable("the ask produced no request"));
  return std::move(*request);
}

Result<std::optional<AccessRequest>> FetchAccessRequest(std::string_view base,
                                                        std::string_view token,
                                                        const HttpClient& client) {
  return callAccessRequestRoute("GET", std::string(base) + "/v1/tl/access-requests/me", token,
                                client, {200});
}

}  // namespace tl::auth
