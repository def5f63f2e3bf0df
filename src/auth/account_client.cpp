#include "auth/account_client.h"

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <utility>

#include "auth/credential_store.h"
#include "auth/json_fields.h"
#include "base/json.h"
#include "base/text.h"

namespace tl::auth {

namespace {

// One answer of the service as far as it was read.
struct AccountAnswer {
  int status = 0;
  std::string body;  // at most kAccountAnswerLimit + 1 bytes
  bool overLimit = false;
  std::optional<Error> readError;  // the body broke off
};

Error requestNotBuilt(std::string message) {
  return Error(std::move(message), std::make_shared<RequestNotBuiltPayload>());
}

bool hasControlCharacter(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// Header values may not carry line breaks or other control bytes (a tab is
// allowed), so a damaged token can never add headers of its own.
bool validHeaderValue(std::string_view text) {
  for (unsigned char c : text) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

// The request of a call, or why it cannot be built; `what` names the call
// ("GET tl/me").
Result<HttpRequest> serviceRequest(std::string method, std::string url, std::string_view token,
                                   std::string_view what) {
  if (hasControlCharacter(url)) {
    return fail(wrap(requestNotBuilt("parse " + quote(url) + ": invalid control character in URL"),
                     "building request"));
  }
  const std::string target = method + " " + quote(url);
  if (!validHeaderValue(token)) {
    // Said without the value: the token never appears in an error.
    Error cause = Error(target + ": invalid header field value for \"Authorization\"",
                        std::make_shared<TransportFailurePayload>());
    return fail(Error::wrapped(std::string(what) + ": " + cause.message(), cause));
  }

  HttpRequest request{.method = method,
                      .url = std::move(url),
                      .headers = {{"Authorization", "Bearer " + std::string(token)}}};
  // A bodiless POST carries no body type: an empty value keeps the HTTP
  // layer from adding its form default.
  if (method == "POST") request.headers.emplace_back("Content-Type", "");
  return request;
}

std::string providersURL(std::string_view baseURL) {
  return std::string(baseURL) + "/v1/tl/providers";
}

// Sends the request and reads the answer. Fails only when no answer arrived
// ("<what>: <cause>") or the request could not be built ("building request:
// <cause>"); both keep the client's transport failure in the chain. The
// status is known as soon as the headers are in, so an answer whose body
// breaks off still counts by it.
Result<AccountAnswer> callService(const HttpClient& client, std::string method, std::string url,
                                  std::string_view token, std::string_view what) {
  const HttpRequest request =
      TL_TRY(serviceRequest(std::move(method), std::move(url), token, what));
  AccountAnswer answer;
  std::optional<int> status;
  bool stoppedOnPurpose = false;
  HttpStreamSink sink;
  sink.onHeaders = [&](int code, const HttpHeaders&) -> Result<void> {
    status = code;
    if (code != 200) {
      // Only a 200 answer's body matters.
      stoppedOnPurpose = true;
      return fail("answer body not needed");
    }
    return {};
  };
  sink.onBody = [&](std::string_view chunk) -> Result<void> {
    const size_t keep = kAccountAnswerLimit + 1;
    answer.body.append(chunk.substr(0, std::min(keep - answer.body.size(), chunk.size())));
    if (answer.body.size() >= keep) {
      answer.overLimit = true;
      stoppedOnPurpose = true;
      return fail("answer body limit reached");
    }
    return {};
  };

  auto sent = client.stream(request, sink);
  if (!sent && !status) {
    if (isRequestNotBuilt(sent.error())) return fail(wrap(sent.error(), "building request"));
    return fail(Error::wrapped(std::string(what) + ": " + sent.error().message(), sent.error()));
  }
  answer.status = *status;
  if (!sent && !stoppedOnPurpose) answer.readError = sent.error();
  return answer;
}

// What the start of an answer that is not JSON looks like, so that a proxy's
// or a captive portal's page is recognisable in the error.
std::string bodyKind(std::string_view body) {
  const size_t first = body.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return "an empty body";
  const unsigned char c = static_cast<unsigned char>(body[first]);
  if (c == '<') return "a page of markup, likely HTML";
  if (c == '{' || c == '[' || c == '"') return "text that starts like JSON";
  if (c >= 0x20 && c < 0x7f) return "plain text";
  return c >= 0x80 ? "text or binary data" : "binary data";
}

// The first JSON value of a 200 answer.
Result<Json> firstValue(const AccountAnswer& answer) {
  if (answer.readError) {
    return fail(wrap(*answer.readError, "the answer broke off"));
  }
  auto value = parseFirstJsonValue(answer.body);
  if (!value && answer.overLimit) {
    return fail(fmt::format("answer is larger than {} bytes", kAccountAnswerLimit));
  }
  if (!value) {
    return fail(wrap(value.error(), fmt::format("the answer is not JSON (status {}, {})",
                                                answer.status, bodyKind(answer.body))));
  }
  return value;
}

std::string trimmed(const std::optional<std::string>& text) {
  return text ? std::string(trimSpace(*text)) : std::string();
}

// Tariff rules: a failure drops the whole wallet (nullopt); absent or null
// gives a wallet without a tariff (engaged outer, empty inner).
std::optional<std::optional<WalletTariff>> decodeTariff(const Json* raw) {
  if (raw == nullptr || raw->is_null()) return std::optional<WalletTariff>{};
  if (!raw->is_object()) return std::nullopt;
  auto tier = stringField(*raw, "tier");
  auto monthly = numberField(*raw, "monthlyPriceUsd");
  auto daily = numberField(*raw, "dailyRateUsd");
  auto weekly = numberField(*raw, "weeklyPriceUsd");
  auto weekKopecks = integerField(*raw, "weekPriceKopecks");
  auto packKopecks = integerField(*raw, "packPriceKopecks");
  if (!tier || !monthly || !daily || !weekly || !weekKopecks || !packKopecks) return std::nullopt;
  if (!*tier || (*tier)->empty()) return std::nullopt;
  return std::optional<WalletTariff>{WalletTariff{
      .tier = **tier,
      .monthlyPriceUsd = *monthly,
      .dailyRateUsd = *daily,
      .weeklyPriceUsd = *weekly,
      .weekPriceKopecks = *weekKopecks,
      .packPriceKopecks = *packKopecks,
  }};
}

// Wallet rules: anything malformed gives no wallet, never an error.
std::optional<Wallet> decodeWallet(const Json* raw) {
  if (raw == nullptr) return std::nullopt;
  if (!expectObject(*raw, "wallet")) return std::nullopt;
  auto balanceKopecks = integerField(*raw, "balanceKopecks");
  auto paidUntil = stringField(*raw, "paidUntil");
  auto balanceUsd = numberField(*raw, "balanceUsd");
  auto todayPaid = boolField(*raw, "todayPaid");
  auto fundedDays = integerField(*raw, "fundedDays");
  auto chargeRequired = boolField(*raw, "chargeRequired");
  auto periodEndsAt = stringField(*raw, "periodEndsAt");
  if (!balanceKopecks || !paidUntil || !balanceUsd || !todayPaid || !fundedDays ||
      !chargeRequired || !periodEndsAt) {
    return std::nullopt;
  }
  if (!*balanceKopecks && !*balanceUsd) return std::nullopt;
  auto tariff = decodeTariff(member(*raw, "tariff"));
  if (!tariff) return std::nullopt;
  return Wallet{
      .balanceKopecks = *balanceKopecks,
      .paidUntil = *paidUntil ? parseRFC3339(**paidUntil) : std::nullopt,
      .balanceUsd = *balanceUsd,
      .tariff = *tariff,
      .todayPaid = *todayPaid,
      .fundedDays = *fundedDays,
      .chargeRequired = *chargeRequired,
      .periodEndsAt = *periodEndsAt,
  };
}

// Limit rules: anything malformed gives no limit, never an error.
std::optional<Limit> decodeLimit(const Json* raw) {
  if (raw == nullptr) return std::nullopt;
  if (!expectObject(*raw, "limit")) return std::nullopt;
  auto pct = numberField(*raw, "pct");
  if (!pct || !*pct) return std::nullopt;
  Limit limit{.pct = **pct, .resetAt = std::nullopt};
  if (const Json* reset = member(*raw, "resetAt"); reset != nullptr && reset->is_string()) {
    limit.resetAt = parseRFC3339(reset->get<std::string>());
  }
  return limit;
}

Result<MeResult> decodeMe(const Json& value) {
  TL_TRY(expectObject(value, "tl/me answer"));
  const auto userID = trimmed(TL_TRY(stringField(value, "userId")));
  const auto subjectID = trimmed(TL_TRY(stringField(value, "subject_id")));
  const auto email = trimmed(TL_TRY(stringField(value, "email")));
  if (!userID.empty() && !subjectID.empty() && userID != subjectID) {
    return fail("conflicting identity: userId " + quote(userID) + " != subject_id " +
                quote(subjectID));
  }
  MeResult me{.userID = userID.empty() ? subjectID : userID,
              .email = email,
              .wallet = std::nullopt,
              .limit = std::nullopt};
  if (me.userID.empty() && me.email.empty()) return fail("missing identity");
  me.wallet = decodeWallet(member(value, "wallet"));
  me.limit = decodeLimit(member(value, "limit"));
  return me;
}

// Each field is read into a local first: a TL_TRY that returns from inside
// an aggregate's initializer leaves the members already built undestroyed.
Result<ProviderModel> decodeModel(const Json& value) {
  TL_TRY(expectObject(value, "provider model"));
  auto id = TL_TRY(stringField(value, "id"));
  auto label = TL_TRY(stringField(value, "label"));
  auto isDefault = TL_TRY(boolField(value, "default"));
  auto retiredTo = TL_TRY(stringField(value, "retired_to"));
  return ProviderModel{
      .id = std::move(id).value_or(""),
      .label = std::move(label).value_or(""),
      .isDefault = isDefault.value_or(false),
      .retiredTo = std::move(retiredTo).value_or(""),
  };
}

Result<ProviderInfo> decodeProvider(const Json& value) {
  TL_TRY(expectObject(value, "provider"));
  auto id = TL_TRY(stringField(value, "id"));
  auto name = TL_TRY(stringField(value, "name"));
  auto type = TL_TRY(stringField(value, "type"));
  ProviderInfo provider{
      .id = std::move(id).value_or(""),
      .name = std::move(name).value_or(""),
      .type = std::move(type).value_or(""),
      .models = {},
  };
  if (const Json* models = member(value, "models"); models != nullptr && !models->is_null()) {
    if (!models->is_array())
      return fail("json: cannot unmarshal " + std::string(models->type_name()) +
                  " into field \"models\" of type array");
    for (const Json& model : *models) provider.models.push_back(TL_TRY(decodeModel(model)));
  }
  return provider;
}

Result<std::vector<ProviderInfo>> decodeProviders(const Json& value) {
  TL_TRY(expectObject(value, "tl/providers answer"));
  std::vector<ProviderInfo> providers;
  const Json* list = member(value, "providers");
  if (list == nullptr || list->is_null()) return providers;
  if (!list->is_array()) {
    return fail("json: cannot unmarshal " + std::string(list->type_name()) +
                " into field \"providers\" of type array");
  }
  for (const Json& item : *list) providers.push_back(TL_TRY(decodeProvider(item)));
  return providers;
}

Result<WebSession> decodeWebSession(const Json& value) {
  TL_TRY(expectObject(value, "tl/web-session answer"));
  auto token = TL_TRY(stringField(value, "token"));
  return WebSession{.token = std::move(token).value_or("")};
}

// The first JSON value of a 200 answer through `decoder`; any failure reads
// "<context>: <cause>".
template <typename Decoder>
auto decodeAnswer(const AccountAnswer& answer, Decoder decoder, std::string_view context)
    -> decltype(decoder(std::declval<const Json&>())) {
  auto value = firstValue(answer);
  if (!value) return fail(wrap(value.error(), context));
  auto decoded = decoder(*value);
  if (!decoded) return fail(wrap(decoded.error(), context));
  return decoded;
}

// The status rules of the identity routes: 401 is a rejected token, any
// other status but 200 "<route> returned status N".
Result<void> expectOk(const AccountAnswer& answer, std::string_view route) {
  if (answer.status == 401) return fail(ErrNotLoggedIn());
  if (answer.status != 200) {
    return fail(Error(fmt::format("{} returned status {}", route, answer.status),
                      std::make_shared<HttpStatusPayload>(answer.status)));
  }
  return {};
}

}  // namespace

Error statusError(int code) {
  return Error(fmt::format("tl/me returned status {}", code), std::make_shared<StatusError>(code));
}

const Error& ErrAccessNotGranted() {
  static const Error err(
      "access has not been granted to this account yet — an operator has to grant it");
  return err;
}

Result<MeResult> FetchMe(std::string_view baseURL, std::string_view token,
                         const HttpClient& client) {
  auto answer =
      TL_TRY(callService(client, "GET", std::string(baseURL) + "/v1/tl/me", token, "GET tl/me"));
  switch (answer.status) {
    case 200:
      break;
    case 401:
      return fail(ErrNotLoggedIn());
    case 402:
      return fail(ErrAccessNotGranted());
    default:
      return fail(statusError(answer.status));
  }
  return decodeAnswer(answer, decodeMe, "decoding tl/me response");
}

Result<std::vector<ProviderInfo>> FetchProviders(std::string_view baseURL, std::string_view token,
                                                 const HttpClient& client) {
  auto answer =
      TL_TRY(callService(client, "GET", providersURL(baseURL), token, "GET tl/providers"));
  TL_TRY(expectOk(answer, "tl/providers"));
  return decodeAnswer(answer, decodeProviders, "decoding tl/providers response");
}

void preconnectProviders(std::string_view baseURL, std::string_view token,
                         const HttpClient& client) {
  if (auto request = serviceRequest("GET", providersURL(baseURL), token, "GET tl/providers")) {
    client.preconnect(*request);
  }
}

Result<WebSession> MintWebSession(std::string_view baseURL, std::string_view token,
                                  const HttpClient& client) {
  auto answer = TL_TRY(callService(client, "POST", std::string(baseURL) + "/v1/tl/web-session",
                                   token, "POST tl/web-session"));
  TL_TRY(expectOk(answer, "tl/web-session"));
  auto decoded = decodeAnswer(answer, decodeWebSession, "decoding tl/web-session response");
  if (!decoded) return decoded;
  if (decoded->token.empty()) return fail("tl/web-session returned empty token");
  return decoded;
}

namespace {
AccountAnswer okAnswer(std::string_view body) {
  AccountAnswer answer;
  answer.status = 200;
  answer.body = std::string(body);
  return answer;
}
}  // namespace

Result<MeResult> decodeMeBody(std::string_view body) {
  return decodeAnswer(okAnswer(body), decodeMe, "decoding tl/me response");
}

Result<std::vector<ProviderInfo>> decodeProvidersBody(std::string_view body) {
  return decodeAnswer(okAnswer(body), decodeProviders, "decoding tl/providers response");
}

Result<WebSession> decodeWebSessionBody(std::string_view body) {
  return decodeAnswer(okAnswer(body), decodeWebSession, "decoding tl/web-session response");
}

}  // namespace tl::auth
