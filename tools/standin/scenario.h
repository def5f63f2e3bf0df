// What the stand-in service answers, read from a JSON scenario file. Every
// key is optional; the defaults give a healthy, paid-up account.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace standin {

struct DeviceScenario {
  int approveAfterPolls =
      1;  // polls answered "pending" before approval; <0: only on /standin/approve
  int intervalSeconds = 1;
  std::string outcome = "approve";  // or one of: denied, expired, invalid, consumed, malformed
  bool rateLimited = false;         // start answers 429
  int slowDownPolls = 0;            // the first N polls answer "slow_down"
  std::string userCode = "TARN-0001";
  std::string audience = "tl";
  std::string token;  // the token issued on approval; empty: a fresh random one
};

struct RelayScenario {
  std::string mode = "echo";  // echo, billing402, error500, cut, garbage, error_event
  std::string refusal = "Баланс исчерпан — пополните счёт, чтобы продолжить.";
  std::string replyPrefix = "echo: ";
  nlohmann::json toolCall;  // {"name": ..., "arguments": {...}}: asked for once, before the echo
  int delayMS = 0;
};

struct ReleaseScenario {
  std::string dir;           // served under /tl/
  bool corruptSums = false;  // every digest in SHA256SUMS is wrong
  bool htmlErrors = false;   // missing files answer 502 with an HTML page
  int delayMS = 0;
};

struct Scenario {
  DeviceScenario device;
  // The /v1/tl/me answer body for accepted tokens.
  nlohmann::json me;
  int meStatus = 200;           // e.g. 402 for an account without access, 503 for an outage
  std::vector<int> meFailures;  // statuses answered, in order, before the scenario's own
  int meDelayMS = 0;
  bool meHtml = false;       // error statuses come with an HTML page
  nlohmann::json providers;  // the "providers" array
  std::string webSessionToken = "web-session-token";
  std::string accessRequest = "none";       // none, open, granted, declined
  std::vector<std::string> acceptedTokens;  // empty: any token not revoked
  RelayScenario relay;
  ReleaseScenario release;
};

Scenario defaultScenario();
// Fills a scenario from JSON; unknown keys are refused so typos show.
Scenario scenarioFromJson(const nlohmann::json& doc);

}  // namespace standin
