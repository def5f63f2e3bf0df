// One request on one libcurl handle: its options, the state its callbacks
// keep and its outcome. Shared by requests sent at once (http.cpp) and
// requests held on a connection opened ahead of them (held_requests.cpp).
// Internal to src/base.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/http.h"

namespace tl::detail {

struct Transfer {
  CURL* handle = nullptr;
  const HttpStreamSink* sink = nullptr;
  // The request as the caller made it (set by setUpTransfer): redirects are
  // judged against its URL and policy.
  const HttpRequest* request = nullptr;

  HttpHeaders headers{};
  int status = 0;  // of the answer whose headers are being read
  bool headersDelivered = false;
  std::optional<Error> callbackError{};

  // Runs once the connection is open (TCP and TLS), right before the request
  // goes out; returning false closes the connection with nothing sent.
  std::function<bool()> beforeSend{};
  // A deadline that can be set while the transfer runs (a held request's
  // time-out starts when it is claimed); checked as the transfer progresses.
  std::function<std::optional<std::chrono::steady_clock::time_point>()> deadline{};
  bool deadlinePassed = false;
  // With a response header time-out: whether a status line is awaited, and
  // since when (a redirect or an interim answer starts the wait again).
  std::chrono::milliseconds headerTimeout{0};
  bool awaitingHeaders = true;
  std::chrono::steady_clock::time_point awaitingSince = std::chrono::steady_clock::now();
  bool headerTimeoutPassed = false;
  // With a low-speed limit: the body bytes counted when the current window
  // began, once the final answer's headers are in.
  LowSpeedLimit lowSpeed{};
  std::optional<std::chrono::steady_clock::time_point> lowSpeedWindowStart{};
  curl_off_t lowSpeedWindowBytes = 0;
  bool stalled = false;

  // Requests this transfer sent and answers (status lines) it read: a
  // redirect or a proxy's demand for credentials brings a new request;
  // libcurl's own second try of a request that got no answer is refused.
  int sends = 0;
  int answers = 0;
  long redirectsAtLastSend = -1;
  int answersAtLastSend = 0;
  bool resendRefused = false;
  bool stoppedBeforeSend = false;
  // The connection it was about to go out on had been closed by the server:
  // nothing was sent, and that connection is gone.
  bool staleConnection = false;

  // Where trust comes from, whose proxy credentials to keep out of error
  // texts, the connections it belongs to, and why the shared store could not
  // be had.
  const HttpSystemSettings* system = nullptr;
  std::optional<Error> trustError{};

  char errorBuffer[CURL_ERROR_SIZE] = {};
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> headerList{nullptr, nullptr};

  Result<void> deliverHeaders();
  // Whether libcurl is done with the answer whose headers just ended. An
  // interim answer (1xx), a redirect it follows and a proxy's demand for
  // credentials it may answer are followed by another answer; those are
  // handed on only if their body turns out to be the final one.
  bool isFinalAnswer() const;
  // Why the redirect whose headers just ended may not be followed, or
  // nullopt when it may (or the answer is no redirect).
  std::optional<Error> refusedRedirect() const;
  // The same for a request about to go out to `url` after a redirect.
  std::optional<Error> refusedRedirectTo(const std::string& url) const;
};

// Sets every option of the request on t.handle (t.handle, t.sink, t.system
// and any t.headerTimeout or t.lowSpeed set) and points t.request at it, so the request
// must outlive the transfer; `timeout` zero means no overall time-out.
// Says which option libcurl refused, if one was: nothing may then be sent.
[[nodiscard]] std::optional<std::string> setUpTransfer(Transfer& t, const HttpRequest& request,
                                                       HttpClient::Duration timeout);

// Runs the transfer to its end and says how it went, in the error texts and
// payloads HttpClient::stream promises.
[[nodiscard]] Result<void> runTransfer(Transfer& t, const HttpRequest& request);

class HeldRequests;

// When a connection is held open for exactly this request (preconnect), the
// request goes out on it and its outcome is returned; nullopt when none is
// held or the held one could not be used (nothing was sent on it).
[[nodiscard]] std::optional<Result<void>> claimHeldRequest(HeldRequests& heldRequests,
                                                           const HttpRequest& request,
                                                           const HttpStreamSink& sink,
                                                           HttpClient::Duration timeout);

}  // namespace tl::detail
