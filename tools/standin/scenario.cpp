/*
 * Turns a JSON document into a Scenario by laying the given values over a set of defaults. Each
 * level is first checked for unknown keys, then its present keys are copied one by one, and absent
 * keys keep their defaults. Any failure is thrown before a scenario is returned, so a caller never
 * receives a half-filled one.
 */
#include "scenario.h"

#include <stdexcept>

namespace standin {

// Sets only the two JSON bodies; the other defaults come from the member initialisers in
// scenario.h.
Scenario defaultScenario() {
  Scenario s;
  s.me = {
      {"userId", "user-1"},
      {"email", "user@example.test"},
      {"wallet",
       {{"balanceKopecks", 123450},
        {"paidUntil", "2027-01-31T00:00:00Z"},
        {"todayPaid", true},
        {"fundedDays", 12},
        {"chargeRequired", false},
        {"tariff", {{"tier", "Pro"}, {"weekPriceKopecks", 99000}}}}},
      {"limit", {{"pct", 42.5}, {"resetAt", "2027-01-04T00:00:00Z"}}},
  };
  // The explicit array() keeps this a list even with a single provider in it.
  s.providers = nlohmann::json::array({
      {{"id", "codex-main"},
       {"name", "Tarn Codex"},
       {"type", "openai-codex-oauth"},
       {"models",
        nlohmann::json::array({{{"id", "gpt-6.1-sol"}, {"label", "GPT 6.1 Sol"}, {"default", true}},
                               {{"id", "gpt-6-luna"}, {"label", "GPT 6 Luna"}}})}},
  });
  return s;
}

namespace {

// T is deduced from the target field, which also sets the conversion. A key that is present with
// null is not treated as absent: get<T>() throws for it with the field types used here.
template <typename T>
void take(const nlohmann::json& obj, const char* key, T& into) {
  if (obj.contains(key)) into = obj.at(key).get<T>();
}

// A null section has no items and passes; take() then finds no keys in it, so "device": null
// leaves the defaults.
void refuseUnknown(const nlohmann::json& obj, std::initializer_list<const char*> known,
                   const char* where) {
  for (const auto& [key, _] : obj.items()) {
    bool ok = false;
    for (const char* k : known) ok = ok || key == k;
    if (!ok) throw std::runtime_error(std::string("unknown key \"") + key + "\" in " + where);
  }
}

}  // namespace

// A new setting needs its key in the matching known list as well as a line that copies it; with
// the copy alone, every document using it would be refused.
Scenario scenarioFromJson(const nlohmann::json& doc) {
  Scenario s = defaultScenario();
  refuseUnknown(doc,
                {"device", "me", "meStatus", "meFailures", "meDelayMs", "meHtml", "providers",
                 "webSessionToken", "accessRequest", "acceptedTokens", "relay", "release"},
                "scenario");
  if (doc.contains("device")) {
    const auto& d = doc["device"];
    refuseUnknown(d,
                  {"approveAfterPolls", "intervalSeconds", "outcome", "rateLimited",
                   "slowDownPolls", "userCode", "audience", "token"},
                  "device");
    take(d, "approveAfterPolls", s.device.approveAfterPolls);
    take(d, "intervalSeconds", s.device.intervalSeconds);
    take(d, "outcome", s.device.outcome);
    take(d, "rateLimited", s.device.rateLimited);
    take(d, "slowDownPolls", s.device.slowDownPolls);
    take(d, "userCode", s.device.userCode);
    take(d, "audience", s.device.audience);
    take(d, "token", s.device.token);
  }
  // Replaced whole, not merged: {"me": {"email": "a"}} leaves an account without wallet or limit.
  if (doc.contains("me")) s.me = doc["me"];
  take(doc, "meStatus", s.meStatus);
  take(doc, "meFailures", s.meFailures);
  // The JSON keys end in "Ms" while the fields end in "MS".
  take(doc, "meDelayMs", s.meDelayMS);
  take(doc, "meHtml", s.meHtml);
  // Also replaced whole, and taken as it stands with no check of its shape.
  if (doc.contains("providers")) s.providers = doc["providers"];
  take(doc, "webSessionToken", s.webSessionToken);
  take(doc, "accessRequest", s.accessRequest);
  take(doc, "acceptedTokens", s.acceptedTokens);
  if (doc.contains("relay")) {
    const auto& r = doc["relay"];
    refuseUnknown(r, {"mode", "refusal", "replyPrefix", "toolCall", "delayMs"}, "relay");
    take(r, "mode", s.relay.mode);
    take(r, "refusal", s.relay.refusal);
    take(r, "replyPrefix", s.relay.replyPrefix);
    // Kept as raw JSON; relayEvents acts on it only if it is an object.
    if (r.contains("toolCall")) s.relay.toolCall = r["toolCall"];
    take(r, "delayMs", s.relay.delayMS);
  }
  if (doc.contains("release")) {
    const auto& r = doc["release"];
    refuseUnknown(r, {"dir", "corruptSums", "htmlErrors", "delayMs"}, "release");
    take(r, "dir", s.release.dir);
    take(r, "corruptSums", s.release.corruptSums);
    take(r, "htmlErrors", s.release.htmlErrors);
    take(r, "delayMs", s.release.delayMS);
  }
  return s;
}

}  // namespace standin
