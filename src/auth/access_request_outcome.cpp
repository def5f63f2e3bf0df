/*
 * Runs the access-request command and renders its result. resolveAccessRequest loads the token,
 * files or fetches the request, and maps the request or the error to an outcome through the two
 * outcomeOf overloads. Failures become states, so accessRequestText and accessRequestJSON need
 * only the outcome and callers handle no errors.
 */
#include "auth/access_request_outcome.h"

#include <fmt/format.h>

#include "auth/access_request.h"
#include "auth/credential_store.h"
#include "base/json.h"
#include "base/text.h"

namespace tl::auth {

namespace {

// The reader lets only the known states through ("open", "granted",
// "declined"), and each is its own outcome.
AccessRequestOutcome outcomeOf(const AccessRequest& request) {
  AccessRequestOutcome outcome{.state = request.status,
                               .requestedAt = formatRFC3339UTC(request.createdAt)};
  if (request.resolvedAt) outcome.resolvedAt = formatRFC3339UTC(*request.resolvedAt);
  return outcome;
}

// Only a rejected token gets its own state; any other error counts as the service being
// unavailable.
AccessRequestOutcome outcomeOf(const Error& err) {
  if (err.is(ErrNotLoggedIn())) return {.state = "invalid_credential", .reason = err.message()};
  return {.state = "unavailable", .reason = err.message()};
}

}  // namespace

AccessRequestOutcome resolveAccessRequest(bool ask, const config::Config& config) {
  auto loaded = loadToken(config.launcher);
  // A token that cannot be loaded and one that is blank after trimming both end as signed out,
  // before any request is sent.
  if (!loaded) return {.state = "signed_out"};
  const std::string token(trimSpace(*loaded));
  if (token.empty()) return {.state = "signed_out"};

  const HttpClient client(config.system.http, kAccessRequestCommandTimeout);
  if (ask) {
    auto asked = AskForAccess(config.accessCheckHost, token, client);
    if (!asked) return outcomeOf(asked.error());
    return outcomeOf(*asked);
  }
  auto fetched = FetchAccessRequest(config.accessCheckHost, token, client);
  if (!fetched) return outcomeOf(fetched.error());
  // Only the reading path can give this state, because AskForAccess turns an answer without a
  // request into an error.
  if (!*fetched) return {.state = "not_requested"};
  return outcomeOf(**fetched);
}

// "invalid_credential" and "unavailable" have no branch of their own: they fall through to the
// last line, which prints the reason.
std::string accessRequestText(const AccessRequestOutcome& outcome) {
  const std::string& state = outcome.state;
  if (state == "open")
    return fmt::format("access request filed {} — waiting for an operator\n", outcome.requestedAt);
  if (state == "granted")
    return fmt::format("access request filed {} was granted {}\n", outcome.requestedAt,
                       outcome.resolvedAt);
  if (state == "declined")
    return fmt::format("access request filed {} was declined {}\n", outcome.requestedAt,
                       outcome.resolvedAt);
  // The signed-out sentence is the credential store's own message.
  if (state == "signed_out") return ErrNotLoggedIn().message() + "\n";
  if (state == "not_requested")
    return "no access request has been filed — run: tl access-request --ask\n";
  // The reason may quote what the service answered.
  return safeForTerminal(outcome.reason) + "\n";
}

std::string accessRequestJSON(const AccessRequestOutcome& outcome) {
  Json object{{"accessRequest", outcome.state}};
  // Empty fields are left out rather than written as "", so "not_requested" gives an object with
  // accessRequest alone.
  if (!outcome.reason.empty()) object["error"] = outcome.reason;
  if (!outcome.requestedAt.empty()) object["requestedAt"] = outcome.requestedAt;
  if (!outcome.resolvedAt.empty()) object["resolvedAt"] = outcome.resolvedAt;
  return dumpHtmlSafe(object) + "\n";
}

}  // namespace tl::auth
