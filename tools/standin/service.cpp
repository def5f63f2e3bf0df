/*
 * Answers the HTTP routes from a replaceable scenario plus state gathered while running. A pairing
 * begun at device start is polled until it is due and then yields a token, which the account,
 * relay and access routes check and the revoke route blocks. Server threads run handlers side by
 * side, so one mutex guards the scenario and all that state. Handlers with a delay read it under
 * the lock and sleep without it, so a slow answer doesn't hold up the others. The /standin/ routes
 * let a test change or read the state between requests.
 */
#include "service.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "relay_stream.h"

namespace standin {

namespace {

// Uses the wall clock, not a steady one, because the values go out to clients as timestamps.
long long nowMS() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// length counts hex digits, not bytes. Each thread has its own generator, so no lock is needed
// here, and 16 divides the generator's range evenly, so every digit is equally likely.
std::string randomHex(size_t length) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < length; ++i) out += digits[rng() % 16];
  return out;
}

void sendJson(httplib::Response& res, int status, const nlohmann::json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

// The title goes into the page unescaped, so pass fixed text, as the callers here do.
void sendHtml(httplib::Response& res, int status, const std::string& title) {
  res.status = status;
  res.set_content("<!doctype html><html><head><title>" + title + "</title></head><body><h1>" +
                      title + "</h1></body></html>\n",
                  "text/html; charset=utf-8");
}

// Call it without holding mutex_, or every other handler waits too. Zero and negative values
// return at once.
void pause(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

// Takes the scenario by value and moves it in, so the service owns its copy.
Service::Service(Scenario scenario) : scenario_(std::move(scenario)) {}

void Service::log(const httplib::Request& req) {
  nlohmann::json headers = nlohmann::json::object();
  for (const auto& [name, value] : req.headers) {
    std::string lower = name;
    // Lower case lets a test look a header up whatever case the client used. The cast to unsigned
    // char is needed because tolower is undefined for negative values. When a header is repeated,
    // the last value stays.
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    headers[lower] = value;
  }
  std::lock_guard lock(mutex_);
  // The client's port tells which connection carried the request, for tests
  // that count connections through a proxy.
  log_.push_back({{"method", req.method},
                  {"path", req.path},
                  {"headers", headers},
                  {"body", req.body},
                  {"remotePort", req.remote_port}});
}

// Revocation is tested first and beats everything else. With an empty acceptedTokens list any
// other token passes; with ["a"], "a" and tokens issued by devicePoll pass and "b" does not.
bool Service::bearerAccepted(const httplib::Request& req) {
  const std::string header = req.get_header_value("Authorization");
  if (!header.starts_with("Bearer ")) return false;
  // 7 is the length of "Bearer ", space included.
  const std::string token = header.substr(7);
  std::lock_guard lock(mutex_);
  if (token.empty() || revoked_.contains(token)) return false;
  if (scenario_.acceptedTokens.empty()) return true;
  return issued_.contains(token) ||
         std::ranges::find(scenario_.acceptedTokens, token) != scenario_.acceptedTokens.end();
}

// On false the 401 is already written and the handler must simply return. bearerAccepted locks
// mutex_, which is not recursive, so call this before taking the lock.
bool Service::authorize(const httplib::Request& req, httplib::Response& res) {
  if (bearerAccepted(req)) return true;
  sendJson(res, 401, {{"error", {{"message", "session is not valid"}}}});
  return false;
}

// The handlers capture this, so the service must outlive the server. Call it before the server
// starts listening.
void Service::install(httplib::Server& server) {
  // Runs after the handler has returned and released mutex_, so log() can lock it. Control
  // requests are left out, which keeps a test's own calls from showing up among the client's.
  server.set_logger([this](const httplib::Request& req, const httplib::Response&) {
    if (!req.path.starts_with("/standin/")) log(req);
  });
  server.Post("/v1/public/device/start",
              [this](const auto& req, auto& res) { deviceStart(req, res); });
  server.Post("/v1/public/device/poll",
              [this](const auto& req, auto& res) { devicePoll(req, res); });
  server.Post("/v1/public/session/revoke",
              [this](const auto& req, auto& res) { revoke(req, res); });
  server.Get("/v1/tl/me", [this](const auto& req, auto& res) { me(req, res); });
  server.Get("/v1/tl/providers", [this](const auto& req, auto& res) { providers(req, res); });
  server.Post("/v1/tl/web-session", [this](const auto& req, auto& res) { webSession(req, res); });
  // POST and GET share one handler; the flag says whether a request may be opened or only read.
  server.Post("/v1/tl/access-requests",
              [this](const auto& req, auto& res) { accessRequest(req, res, true); });
  server.Get("/v1/tl/access-requests/me",
             [this](const auto& req, auto& res) { accessRequest(req, res, false); });
  server.Post("/codex/responses", [this](const auto& req, auto& res) { relay(req, res); });
  // The captured group is the file path that release() reads from matches[1].
  server.Get(R"(/tl/(.+))", [this](const auto& req, auto& res) { release(req, res); });
  for (const char* page : {"/device", "/download", "/profile", "/api/profile/ml", "/tl/pay"}) {
    // page is captured by value because the loop variable changes; the literal it points to lives
    // as long as the program.
    server.Get(page, [page](const auto&, auto& res) {
      sendHtml(res, 200, std::string("Tarnline ") + page);
    });
  }

  // Controls for tests and the demo.
  server.Post("/standin/approve", [this](const auto&, auto& res) {
    std::lock_guard lock(mutex_);
    // Approves every pairing that exists now; one started later needs its own approval.
    for (auto& [code, pairing] : pairings_) pairing.approved = true;
    res.status = 204;
  });
  server.Get("/standin/log", [this](const auto&, auto& res) {
    std::lock_guard lock(mutex_);
    sendJson(res, 200, log_);
  });
  server.Post("/standin/scenario", [this](const auto& req, auto& res) {
    try {
      // Parsing happens before the lock and before any assignment, so a bad document answers 400
      // and leaves the current scenario in force.
      Scenario next = scenarioFromJson(nlohmann::json::parse(req.body));
      std::lock_guard lock(mutex_);
      // The release folder stays unless the new scenario names one.
      if (next.release.dir.empty()) next.release.dir = scenario_.release.dir;
      scenario_ = std::move(next);
      // Restarts the failure list at its first entry. Pairings, tokens, access requests and the
      // log survive the change of scenario.
      meFailuresServed_ = 0;
      res.status = 204;
    } catch (const std::exception& e) {
      sendJson(res, 400, {{"error", e.what()}});
    }
  });
  server.Post("/standin/access-request", [this](const auto& req, auto& res) {
    // Resolve the open request: body "granted" or "declined".
    std::lock_guard lock(mutex_);
    for (auto& r : accessRequests_) {
      if (r.status == "open") {
        // Any body other than "declined" grants, an empty one included.
        r.status = req.body == "declined" ? "declined" : "granted";
        r.resolvedAt = nowMS();
      }
    }
    res.status = 204;
  });
}

void Service::deviceStart(const httplib::Request&, httplib::Response& res) {
  std::lock_guard lock(mutex_);
  // Tested before a pairing is made, so a limited start leaves nothing behind.
  if (scenario_.device.rateLimited) {
    sendJson(res, 429, {{"error", "rate limited"}});
    return;
  }
  const std::string code = "dc-" + randomHex(24);
  // The pairing starts unapproved with no polls. The device code is its key; the user code comes
  // from the scenario and is the same for each pairing.
  pairings_[code] = Pairing{};
  sendJson(res, 201,
           {{"deviceCode", code},
            {"userCode", scenario_.device.userCode},
            {"verificationPath", "/device"},
            {"intervalSeconds", scenario_.device.intervalSeconds}});
}

void Service::devicePoll(const httplib::Request& req, httplib::Response& res) {
  // Parsing without exceptions gives a discarded value for bad JSON. The code is then empty and
  // matches no key, since keys begin with "dc-", so the answer is "invalid".
  nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
  const std::string code = body.is_object() ? body.value("device_code", "") : "";
  std::lock_guard lock(mutex_);
  auto it = pairings_.find(code);
  if (it == pairings_.end()) {
    sendJson(res, 400, {{"status", "invalid"}});
    return;
  }
  Pairing& pairing = it->second;
  // Counted before any outcome is chosen, so slow_down answers also bring approval nearer.
  ++pairing.polls;
  const DeviceScenario& d = scenario_.device;
  if (pairing.consumed) {
    sendJson(res, 400, {{"status", "consumed"}});
    return;
  }
  // Comes before the approval test, so even an approved pairing is slowed first.
  if (pairing.polls <= d.slowDownPolls) {
    sendJson(res, 400, {{"status", "slow_down"}});
    return;
  }
  // With slowDownPolls 2 and approveAfterPolls 3, polls 1 and 2 get slow_down, poll 3 gets pending
  // as 3 > 3 is false, and poll 4 is due. A negative approveAfterPolls leaves only the approved
  // flag.
  const bool due =
      pairing.approved || (d.approveAfterPolls >= 0 && pairing.polls > d.approveAfterPolls);
  if (!due) {
    sendJson(res, 400, {{"status", "pending"}});
    return;
  }
  if (d.outcome == "malformed") {
    sendHtml(res, 502, "Bad gateway");
    return;
  }
  // The outcome is sent as the status itself. The pairing isn't consumed, so further polls repeat
  // it.
  if (d.outcome != "approve") {
    sendJson(res, 400, {{"status", d.outcome}});
    return;
  }
  // A pairing yields its token once; the next poll answers "consumed".
  pairing.consumed = true;
  const std::string token = d.token.empty() ? "tl_" + randomHex(40) : d.token;
  issued_.insert(token);
  // A fixed scenario token may have been revoked earlier. Without this it would be issued again
  // but still refused by bearerAccepted.
  revoked_.erase(token);
  // 3600 * 1000 milliseconds puts the expiry one hour ahead.
  sendJson(res, 200,
           {{"token", token}, {"audience", d.audience}, {"expiresAt", nowMS() + 3600 * 1000}});
}

void Service::revoke(const httplib::Request& req, httplib::Response& res) {
  const std::string header = req.get_header_value("Authorization");
  // A size of 7 means the scheme with no token after it.
  if (!header.starts_with("Bearer ") || header.size() == 7) {
    res.status = 401;
    return;
  }
  std::lock_guard lock(mutex_);
  // The token needn't be known, and revoking it twice also answers 204.
  revoked_.insert(header.substr(7));
  res.status = 204;
}

void Service::me(const httplib::Request& req, httplib::Response& res) {
  int delayMS;
  {
    std::lock_guard lock(mutex_);
    delayMS = scenario_.meDelayMS;
  }
  // Sleeps before authorization, so a 401 is delayed as well.
  pause(delayMS);
  if (!authorize(req, res)) return;
  std::lock_guard lock(mutex_);
  int status = scenario_.meStatus;
  // Each authorized call uses up one entry; a 401 uses none. With [503, 500] and meStatus 200, the
  // calls answer 503, 500, then 200 from there on.
  if (meFailuresServed_ < scenario_.meFailures.size())
    status = scenario_.meFailures[meFailuresServed_++];
  if (status == 200) {
    sendJson(res, 200, scenario_.me);
  } else if (scenario_.meHtml) {
    sendHtml(res, status, "Service unavailable");
  } else {
    sendJson(res, status, {{"error", {{"message", "account check failed"}}}});
  }
}

void Service::providers(const httplib::Request& req, httplib::Response& res) {
  if (!authorize(req, res)) return;
  std::lock_guard lock(mutex_);
  sendJson(res, 200, {{"providers", scenario_.providers}});
}

void Service::webSession(const httplib::Request& req, httplib::Response& res) {
  if (!authorize(req, res)) return;
  std::lock_guard lock(mutex_);
  sendJson(res, 200, {{"token", scenario_.webSessionToken}});
}

void Service::accessRequest(const httplib::Request& req, httplib::Response& res, bool ask) {
  if (!authorize(req, res)) return;
  std::lock_guard lock(mutex_);
  // The scenario's state becomes a real entry on the first call that finds the list empty, dated a
  // minute back. A resolvedAt of 0 marks it as still open.
  if (accessRequests_.empty() && scenario_.accessRequest != "none") {
    accessRequests_.push_back({"ar-1", scenario_.accessRequest, nowMS() - 60000,
                               scenario_.accessRequest == "open" ? 0 : nowMS()});
  }
  // Opens a request only if there is none, so the list holds at most one and a repeated POST
  // returns the existing one, even if it was declined.
  if (ask && accessRequests_.empty()) {
    accessRequests_.push_back({"ar-" + std::to_string(++counter_), "open", nowMS(), 0});
  }
  // Only a GET gets here with an empty list, as a POST has just filled it.
  if (accessRequests_.empty()) {
    sendJson(res, 200, {{"request", nullptr}});
    return;
  }
  const AccessRequest& r = accessRequests_.back();
  nlohmann::json request = {
      {"id", r.id}, {"subject_id", "user-1"}, {"status", r.status}, {"created_at", r.createdAt}};
  if (r.resolvedAt != 0) request["resolved_at"] = r.resolvedAt;
  sendJson(res, ask ? 201 : 200, {{"request", request}});
}

void Service::relay(const httplib::Request& req, httplib::Response& res) {
  if (!authorize(req, res)) return;
  RelayScenario relay;
  {
    // The copy lets the delay and the building of events run without the lock, and a scenario
    // change meanwhile doesn't affect this answer.
    std::lock_guard lock(mutex_);
    relay = scenario_.relay;
  }
  pause(relay.delayMS);
  if (relay.mode == "billing402") {
    sendJson(res, 402, {{"error", {{"message", relay.refusal}}}});
    return;
  }
  if (relay.mode == "error500") {
    res.status = 500;
    res.set_content("upstream exploded", "text/plain");
    return;
  }
  // A body that isn't JSON doesn't fail the call: relayEvents finds neither user text nor tool
  // output in it.
  nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
  std::vector<std::string> events = relayEvents(body, relay);
  const bool cut = relay.mode == "cut";
  // httplib calls the provider after this handler has returned, so the lambda must own the events;
  // a reference to the local vector would dangle.
  res.set_chunked_content_provider(
      "text/event-stream", [events = std::move(events), cut](size_t, httplib::DataSink& sink) {
        // A cut message stream sends 5 of its 10 events, ending after the first delta; a cut tool
        // call sends 3 of 7, ending once the item is added.
        const size_t send = cut ? events.size() / 2 : events.size();
        for (size_t i = 0; i < send; ++i) {
          // A failed write means the client is gone, so the rest is dropped.
          if (!sink.write(events[i].data(), events[i].size())) return false;
        }
        if (cut) return false;  // drop the connection mid-stream
        sink.done();
        return true;
      });
}

void Service::release(const httplib::Request& req, httplib::Response& res) {
  ReleaseScenario release;
  {
    // Copied so that the lock is not held during the delay or the file read.
    std::lock_guard lock(mutex_);
    release = scenario_.release;
  }
  pause(release.delayMS);
  const std::string relative = req.matches[1];
  std::ifstream file;
  if (!release.dir.empty() && relative.find("..") == std::string::npos) {
    file.open(release.dir + "/" + relative, std::ios::binary);
  }
  if (!file) {
    if (release.htmlErrors) {
      sendHtml(res, 502, "Bad gateway");
    } else {
      res.status = 404;
      res.set_content("not found\n", "text/plain");
    }
    return;
  }
  std::ostringstream content;
  content << file.rdbuf();
  std::string data = content.str();
  // Matches by ending, so a sums file in a subfolder is altered too.
  if (release.corruptSums && relative.ends_with("SHA256SUMS")) {
    // Flip the first digit of every digest.
    std::istringstream lines(data);
    std::string line, out;
    while (std::getline(lines, line)) {
      // The digit always changes: 0 becomes 1 and anything else becomes 0, so "7f3" turns into
      // "0f3". The line keeps its length and still looks like a digest, so it fails on comparison,
      // not on format.
      if (!line.empty()) line[0] = line[0] == '0' ? '1' : '0';
      out += line + "\n";
    }
    data = out;
  }
  res.set_content(data, "application/octet-stream");
}

}  // namespace standin
