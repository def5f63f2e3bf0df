/*
 * Decides whether a saved token admits its holder and turns each failure into the error the user
 * sees. authGate refuses an empty token without any request, then leaves the account call to
 * fetchMeForAdmission, which may repeat it once within a shared deadline. The clock and the call
 * come in through AdmissionDeps.
 */
#include "launch/admission.h"

#include "auth/account_client.h"
#include "auth/credential_store.h"

namespace tl::launch {

const Error& errNoSavedToken() {
  static const Error err(
      "Not logged in. Run `tl login` to authenticate (email, pairing code, or --code "
      "<ACCESS-CODE>).");
  return err;
}

// Wrapping keeps ErrNotLoggedIn findable beneath the new text, so a caller can still test for it
// with is().
const Error& errTokenRejected() {
  static const Error err = Error::wrapped(
      "Session token rejected by auth server (likely expired or revoked).\nRun `tl login` to "
      "re-authenticate.",
      auth::ErrNotLoggedIn());
  return err;
}

AdmissionDeps defaultAdmissionDeps() {
  return AdmissionDeps{
      .clock = {},
      .fetchMe = [](std::string_view authHost, std::string_view token,
                    const HttpClient& client) { return auth::FetchMe(authHost, token, client); },
  };
}

bool admissionRetryable(const Error& err) {
  if (isTransportFailure(err)) return true;
  const auto* status = err.find<auth::StatusError>();
  // Other statuses, 500 among them, are final at the first answer.
  return status != nullptr && (status->code == 502 || status->code == 503 || status->code == 504);
}

Result<auth::MeResult> fetchMeForAdmission(std::string_view authHost, std::string_view token,
                                           const HttpClient& httpClient,
                                           const AdmissionDeps& deps) {
  const auto deadline = deps.clock.steady() + authAdmissionBound;
  for (int attempt = 1;; ++attempt) {
    // Rounding up keeps a remainder below one unit from becoming zero. With a time-out of 8 s and
    // a first try that fails after 8 s, the second gets the 2 s left of 10.
    const auto left = std::chrono::ceil<HttpClient::Duration>(deadline - deps.clock.steady());
    HttpClient client = httpClient;
    if (httpClient.timeout().count() <= 0 || left < httpClient.timeout()) {
      // A zero time-out means none to the client: keep at least a moment.
      client = httpClient.withTimeout(std::max(left, HttpClient::Duration(1)));
    }
    auto result = deps.fetchMe(authHost, token, client);
    // The last attempt returns its result whatever it is, which is what ends the loop.
    if (result || attempt == authAdmissionAttempts || !admissionRetryable(result.error())) {
      return result;
    }
    if (deps.clock.steady() >= deadline) return result;
  }
}

Result<auth::MeResult> authGate(std::string_view token, std::string_view authHost,
                                const HttpClient& httpClient, const AdmissionDeps& deps) {
  if (token.empty()) return fail(errNoSavedToken());
  auto me = fetchMeForAdmission(authHost, token, httpClient, deps);
  if (me) return me;
  // The two definite refusals are told apart before the general case, which would present them as
  // a passing outage worth another try.
  if (me.error().is(auth::ErrNotLoggedIn())) return fail(errTokenRejected());
  if (me.error().is(auth::ErrAccessNotGranted())) return fail(me.error());
  return fail(wrap(me.error(), "Session verification unavailable; try again"));
}

}  // namespace tl::launch
