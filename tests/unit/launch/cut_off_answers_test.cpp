// Answers that break off after their headers, across every call that reads
// the service: the status decides, whatever the body does afterwards.
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "auth/access_request.h"
#include "auth/account_client.h"
#include "auth/credential_store.h"
#include "auth/device_login.h"
#include "launch/admission.h"
#include "runtime/release_sums.h"
#include "support/http_server.h"

namespace tl {
namespace {

using namespace std::chrono_literals;

// Every route answers the status of the moment with "Content-Length: 100",
// then closes the connection or stays silent past the client's time-out: a
// silent answer is held until the service ends, never for a fixed time its
// stop would have to wait out.
class CutOffService {
 public:
  // The body of a destructor runs before the members are destroyed, so the waiting handlers are
  // released before the server is torn down. Without this, stopping the server could wait for them
  // for ever.
  ~CutOffService() { endStalls_.set_value(); }
  CutOffService() {
    auto handler = [this](const httplib::Request&, httplib::Response& res) {
      ++requests;
      res.status = status.load();
      // Read once per request, so a later change of the flag for the next case does not alter an
      // answer already under way.
      const bool stallNow = stall.load();
      // The length promises 100 bytes, but the provider writes none and returns false, so the
      // client has a status and headers and then a body that breaks off.
      res.set_content_provider(100, "application/json",
                               [this, stallNow](size_t, size_t, httplib::DataSink&) {
                                 // This blocks a server thread until the destructor runs. Several
                                 // stalled answers may wait at the same time, which is why the
                                 // future is shared.
                                 if (stallNow) stallEnds_.wait();
                                 return false;
                               });
    };
    server_.server().Get(".*", handler);
    server_.server().Post(".*", handler);
    // The routes are registered before the server starts, so no request can arrive without a
    // handler.
    server_.start();
  }
  std::string url(const std::string& path = "") const { return server_.url(path); }

  // The test thread sets these while the server's threads read them, so they are atomic.
  std::atomic<int> status{200};
  std::atomic<bool> stall{false};
  std::atomic<int> requests{0};

 private:
  std::promise<void> endStalls_;
  // Made from the promise, so it has to be declared after it.
  std::shared_future<void> stallEnds_ = endStalls_.get_future().share();
  // Declared last and therefore destroyed first, while the promise and the future its handlers use
  // still exist.
  testing::TestHttpServer server_;
};

TEST(CutOffAnswersTest, EveryCallerMapsTheStatusFirst) {
  CutOffService service;
  // Each stalled attempt lasts until this time-out, so it bounds how long the test takes.
  const HttpClient client({}, 800ms);
  const std::string base = service.url();
  struct Case {
    const char* call;
    int status;
    bool stall;
    std::function<Result<void>()> run;
    std::function<void(const Error&)> check;
  };
  // Brings calls with different result types to one signature: the value is thrown away and the
  // error is passed on.
  auto drop = [](auto result) -> Result<void> {
    if (!result) return fail(result.error());
    return {};
  };
  // The sentinel is held by reference, so it has to outlive the table; a temporary would not do.
  auto is = [](const Error& sentinel) {
    return [&sentinel](const Error& err) { EXPECT_TRUE(err.is(sentinel)) << err.message(); };
  };
  // The text is copied into the check, because some rows build it on the spot.
  auto says = [](std::string text) {
    return [text](const Error& err) { EXPECT_EQ(err.message(), text); };
  };
  auto me = [&] { return drop(auth::FetchMe(base, "tok", client)); };
  const Case cases[] = {
      {"tl/me", 401, false, me, is(auth::ErrNotLoggedIn())},
      {"tl/me", 401, true, me, is(auth::ErrNotLoggedIn())},
      {"tl/me", 402, true, me, is(auth::ErrAccessNotGranted())},
      {"tl/me", 503, false, me,
       [](const Error& err) {
         const auto* status = err.find<auth::StatusError>();
         ASSERT_NE(status, nullptr) << err.message();
         EXPECT_EQ(status->code, 503);
       }},
      {"tl/providers", 401, false, [&] { return drop(auth::FetchProviders(base, "tok", client)); },
       is(auth::ErrNotLoggedIn())},
      {"tl/web-session", 503, true, [&] { return drop(auth::MintWebSession(base, "tok", client)); },
       says("tl/web-session returned status 503")},
      {"access-request", 401, false,
       [&] { return drop(auth::FetchAccessRequest(base, "tok", client)); },
       is(auth::ErrNotLoggedIn())},
      {"access-request", 401, true, [&] { return drop(auth::AskForAccess(base, "tok", client)); },
       is(auth::ErrNotLoggedIn())},
      {"device start", 429, false, [&] { return drop(auth::DeviceStart(base, "label", client)); },
       is(auth::ErrDeviceRateLimited())},
      {"session revoke", 500, true, [&] { return auth::RevokeSession(base, "tok", client); },
       says("session cleanup failed (status 500)")},
      {"SHA256SUMS", 404, false,
       [&] { return drop(runtime::fetchAtMost(client, service.url("/SHA256SUMS"), 1000)); },
       says("HTTP 404 from " + service.url("/SHA256SUMS"))},
      // Admission retries a 503 once, as it does for a whole answer.
      {"admission", 503, false, [&] { return drop(launch::authGate("tok", base, client)); },
       [&](const Error& err) {
         EXPECT_EQ(err.message(),
                   "Session verification unavailable; try again: tl/me returned status 503");
         // The count is set back before each case, so the 2 stands for this call's first attempt
         // and its one retry.
         EXPECT_EQ(service.requests.load(), 2);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " " + std::to_string(c.status) +
                 (c.stall ? " stalled" : " closed"));
    // The handler reads these when the request arrives, so they have to be set before the call
    // runs.
    service.status = c.status;
    service.stall = c.stall;
    service.requests = 0;
    auto r = c.run();
    // Even with a 200 no body would be complete, so each case must fail, and error() may be read
    // only after that is certain.
    ASSERT_FALSE(r);
    c.check(r.error());
  }
}

}  // namespace
}  // namespace tl
