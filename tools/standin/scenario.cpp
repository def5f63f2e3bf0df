#include "scenario.h"

#include <stdexcept>

namespace standin {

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

template <typename T>
void take(const nlohmann::json& obj, const char* key, T& into) {
  if (obj.contains(key)) into = obj.at(key).get<T>();
}

void refuseUnknown(const nlohmann::json& obj, std::initializer_list<const char*> known,
                   const char* where) {
  for (const auto& [key, _] : obj.items()) {
    bool ok = false;
    for (const char* k : known) ok = ok || key == k;
    if (!ok) throw std::runtime_error(std::string("unknown key \"") + key + "\" in " + where);
  }
}

}  // namespace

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
    take(d, "approveAfterPolls", s.device.approve_after_polls);
    take(d, "intervalSeconds", s.device.interval_seconds);
    take(d, "outcome", s.device.outcome);
    take(d, "rateLimited", s.device.rate_limited);
    take(d, "slowDownPolls", s.device.slow_down_polls);
    take(d, "userCode", s.device.user_code);
    take(d, "audience", s.device.audience);
    take(d, "token", s.device.token);
  }
  if (doc.contains("me")) s.me = doc["me"];
  take(doc, "meStatus", s.me_status);
  take(doc, "meFailures", s.me_failures);
  take(doc, "meDelayMs", s.me_delay_ms);
  take(doc, "meHtml", s.me_html);
  if (doc.contains("providers")) s.providers = doc["providers"];
  take(doc, "webSessionToken", s.web_session_token);
  take(doc, "accessRequest", s.access_request);
  take(doc, "acceptedTokens", s.accepted_tokens);
  if (doc.contains("relay")) {
    const auto& r = doc["relay"];
    refuseUnknown(r, {"mode", "refusal", "replyPrefix", "toolCall", "delayMs"}, "relay");
    take(r, "mode", s.relay.mode);
    take(r, "refusal", s.relay.refusal);
    take(r, "replyPrefix", s.relay.reply_prefix);
    if (r.contains("toolCall")) s.relay.tool_call = r["toolCall"];
    take(r, "delayMs", s.relay.delay_ms);
  }
  if (doc.contains("release")) {
    const auto& r = doc["release"];
    refuseUnknown(r, {"dir", "corruptSums", "htmlErrors", "delayMs"}, "release");
    take(r, "dir", s.release.dir);
    take(r, "corruptSums", s.release.corrupt_sums);
    take(r, "htmlErrors", s.release.html_errors);
    take(r, "delayMs", s.release.delay_ms);
  }
  return s;
}

}  // namespace standin
