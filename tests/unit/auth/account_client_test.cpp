/*
 * Checks the account service client against a local fake service: what each call sends, how its
 * answer is decoded, and which kind of error a failure becomes. A test scripts an answer for a
 * path, calls the client and then looks at the result or at the requests the service saw. Decoding
 * is strict about identity and provider lists but lenient about the wallet and limit, which are
 * dropped without failing the call. The last tests add a scratch launcher home to see when a live
 * provider fetch removes cached files.
 */
#include "auth/account_client.h"

#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>

#include "auth/credential_store.h"
#include "support/fake_service.h"
#include "support/http_server.h"
#include "support/scratch_dir.h"
#include "support/test_certificates.h"

namespace tl::auth {
namespace {

using namespace std::chrono_literals;
using testing::FakeService;
using testing::ScratchDir;
using testing::ServiceAnswer;

// Error texts are searched for this value, so it must not occur in an address or message that the
// tests build themselves.
constexpr std::string_view kToken = "SECRET-TOKEN-7f3a";

// Takes valid date-times only: the parse result is dereferenced without a check.
TimePoint at(std::string_view text) {
  return *parseRFC3339(text);
}

// Holds the fake service and a client with a five-second limit, enough for local answers while
// still ending a call that hangs.
class AccountClientTest : public ::testing::Test {
 protected:
  // Replaces the scripted answer and then makes a real call, so rows in a loop do not affect each
  // other and the body passes through HTTP as well as the decoder.
  Result<MeResult> me(const std::string& body) {
    service_.answer("/v1/tl/me", {.body = body});
    return FetchMe(service_.url(), kToken, client_);
  }
  FakeService service_;
  HttpClient client_{{}, 5000ms};
};

TEST_F(AccountClientTest, SendsBearerTokenWithoutBodyToEachEndpoint) {
  service_.answer("/v1/tl/me", {.body = R"({"userId":"u1"})"});
  service_.answer("/v1/tl/providers", {.body = R"({"providers":[]})"});
  service_.answer("/v1/tl/web-session", {.body = R"({"token":"w"})"});
  ASSERT_TRUE(FetchMe(service_.url(), kToken, client_));
  ASSERT_TRUE(FetchProviders(service_.url(), kToken, client_));
  ASSERT_TRUE(MintWebSession(service_.url(), kToken, client_));

  auto seen = service_.requests();
  ASSERT_EQ(seen.size(), 3u);
  // The calls were made one after another, so the log is compared by position.
  const std::pair<std::string, std::string> expected[] = {
      {"GET", "/v1/tl/me"}, {"GET", "/v1/tl/providers"}, {"POST", "/v1/tl/web-session"}};
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].method, expected[i].first);
    EXPECT_EQ(seen[i].path, expected[i].second);
    EXPECT_EQ(seen[i].authorization, "Bearer " + std::string(kToken));
    EXPECT_EQ(seen[i].body, "");
    // The POST has no body either, so it must not announce a content type.
    EXPECT_FALSE(seen[i].hasContentType);
  }
}

// Shows which field names the account: userId first, subject_id when userId is blank or null, and
// an email alone is enough. Two identifiers that differ are an error, not a choice.
TEST_F(AccountClientTest, IdentityRules) {
  struct Case {
    std::string body;
    std::string userID;
    std::string email;
    std::string error;  // empty: success
  };
  // Blanks are cut before the comparison, so " abc " and "abc" agree. The conflict message shows
  // this as well: "b\n" is printed as "b", while a quote inside a value is escaped. A body of null
  // reads like an empty object and lacks an identity, but an array is a type error.
  const Case cases[] = {
      {R"({"userId":" abc ","subject_id":"abc"})", "abc", "", ""},
      {R"({"userId":"","subject_id":"sub-1"})", "sub-1", "", ""},
      {R"({"userId":"  ","subject_id":" sub-2\t"})", "sub-2", "", ""},
      {R"({"email":" a@b.c "})", "", "a@b.c", ""},
      {R"({"userId":"u","email":"a@b.c","extra":[1,2]})", "u", "a@b.c", ""},
      {R"({"userId":null,"subject_id":"s"})", "s", "", ""},
      {R"({"userId":"a","subject_id":"b"})", "", "",
       R"(decoding tl/me response: conflicting identity: userId "a" != subject_id "b")"},
      {R"({"userId":"a\"x","subject_id":"b\n"})", "", "",
       R"(decoding tl/me response: conflicting identity: userId "a\"x" != subject_id "b")"},
      {R"({"userId":"","subject_id":"","email":""})", "", "",
       "decoding tl/me response: missing identity"},
      {R"({})", "", "", "decoding tl/me response: missing identity"},
      {"null", "", "", "decoding tl/me response: missing identity"},
      {R"({"userId":5})", "", "",
       R"(decoding tl/me response: json: cannot unmarshal number 5 into field "userId" of type string)"},
      {R"(["userId"])", "", "",
       "decoding tl/me response: json: cannot unmarshal array into tl/me answer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = me(c.body);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->userID, c.userID);
      EXPECT_EQ(r->email, c.email);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

// A wallet needs a balance, in kopecks or in dollars, and a value of the wrong type in a field it
// reads drops the whole wallet. The call still succeeds with the identity, so a bad wallet cannot
// sign anyone out.
TEST_F(AccountClientTest, WalletRulesDropMalformedWalletsWithoutError) {
  struct Case {
    std::string wallet;
    bool hasWallet;
  };
  // Kopecks must be written as an integer that fits 64 signed bits: 1e3 is refused for its form
  // and 9223372036854775808 for being one above the maximum, while the minimum,
  // -9223372036854775808, is kept. Null counts as absent, so two null balances make no wallet and
  // a null tariff is fine. A tariff that is present needs a tier that is not empty. A paidUntil
  // that is a string but no date costs only that field.
  const Case cases[] = {
      {"null", false},
      {R"({})", false},
      {R"({"paidUntil":"2026-05-01T00:00:00Z"})", false},
      {R"({"balanceKopecks":150.5})", false},
      {R"({"balanceKopecks":1e3})", false},
      {R"({"balanceKopecks":"150"})", false},
      {R"({"balanceKopecks":9223372036854775808})", false},
      {R"({"balanceKopecks":100,"fundedDays":2.5})", false},
      {R"({"balanceKopecks":100,"todayPaid":"yes"})", false},
      {R"({"balanceKopecks":100,"periodEndsAt":7})", false},
      {R"({"balanceKopecks":100,"tariff":{}})", false},
      {R"({"balanceKopecks":100,"tariff":{"tier":""}})", false},
      {R"({"balanceKopecks":100,"tariff":{"tier":null}})", false},
      {R"({"balanceKopecks":100,"tariff":"t3"})", false},
      {R"({"balanceKopecks":100,"tariff":{"tier":"t1","weekPriceKopecks":1.5}})", false},
      {"[1]", false},
      {R"({"balanceKopecks":null,"balanceUsd":null})", false},
      {R"({"balanceKopecks":-9223372036854775808})", true},
      {R"({"balanceUsd":0})", true},
      {R"({"balanceKopecks":100,"tariff":null})", true},
      {R"({"balanceKopecks":100,"paidUntil":"yesterday"})", true},
      {R"({"balanceKopecks":100,"paidUntil":null,"todayPaid":null})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wallet);
    // The wallet text is pasted in as raw JSON, so rows can hold null, arrays and numbers as well
    // as objects.
    auto r = me(R"({"userId":"u","wallet":)" + c.wallet + "}");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->wallet.has_value(), c.hasWallet);
  }
}

// Every field gets a value of its own, so two fields swapped in the decoder would show up here.
TEST_F(AccountClientTest, FullWalletIsCopiedField_by_field) {
  auto r = me(
      R"({"userId":"u","wallet":{"balanceKopecks":123456,"paidUntil":"2026-03-05T10:00:00.5+03:00",
    "balanceUsd":12.5,"todayPaid":false,"fundedDays":3,"chargeRequired":true,"periodEndsAt":"  soon ",
    "tariff":{"tier":" t3 ","monthlyPriceUsd":30,"dailyRateUsd":1.25,"weeklyPriceUsd":7.5,
              "weekPriceKopecks":70000,"packPriceKopecks":250000,"unknown":{}}}})");
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(r->wallet);
  const Wallet& w = *r->wallet;
  EXPECT_EQ(w.balanceKopecks, 123456);
  // 10:00:00.5 at +03:00 is 07:00:00.5 in UTC; the half second survives.
  EXPECT_EQ(w.paidUntil, at("2026-03-05T07:00:00.5Z"));
  EXPECT_EQ(w.balanceUsd, 12.5);
  EXPECT_EQ(w.todayPaid, false);
  EXPECT_EQ(w.fundedDays, 3);
  EXPECT_EQ(w.chargeRequired, true);
  // Unlike the identity, this text and the tier are copied with their blanks. The period end is
  // kept as text and not parsed, so "soon" is accepted.
  EXPECT_EQ(w.periodEndsAt, "  soon ");
  ASSERT_TRUE(w.tariff);
  EXPECT_EQ(w.tariff->tier, " t3 ");
  EXPECT_EQ(w.tariff->monthlyPriceUsd, 30.0);
  EXPECT_EQ(w.tariff->dailyRateUsd, 1.25);
  EXPECT_EQ(w.tariff->weeklyPriceUsd, 7.5);
  EXPECT_EQ(w.tariff->weekPriceKopecks, 70000);
  EXPECT_EQ(w.tariff->packPriceKopecks, 250000);

  // Month 13 makes the date unreadable, so paidUntil stays empty while the wallet remains. Fields
  // that are absent stay unset instead of turning into zero or false, which keeps "not told" apart
  // from "not paid".
  auto sparse = me(
      R"({"userId":"u","wallet":{"balanceKopecks":5,"tariff":null,"paidUntil":"2026-13-01T00:00:00Z"}})");
  ASSERT_TRUE(sparse && sparse->wallet);
  EXPECT_FALSE(sparse->wallet->tariff);
  EXPECT_FALSE(sparse->wallet->paidUntil);
  EXPECT_FALSE(sparse->wallet->balanceUsd);
  EXPECT_FALSE(sparse->wallet->todayPaid);
}

// A limit exists only when pct is a number. The reset time is optional: a number, a null or text
// that is no date just leaves it empty.
TEST_F(AccountClientTest, LimitRules) {
  struct Case {
    std::string limit;
    bool hasLimit;
    double pct;
    std::optional<TimePoint> resetAt;
  };
  // Percentages are passed on as they are, so 130 and -3 are not clamped to the range 0 to 100.
  // Code that shows or compares them has to allow for that.
  const Case cases[] = {
      {R"({"pct":0})", true, 0, std::nullopt},
      {R"({"pct":79.99,"resetAt":"2026-03-09T00:00:00Z"})", true, 79.99,
       at("2026-03-09T00:00:00Z")},
      {R"({"pct":130,"resetAt":12345})", true, 130, std::nullopt},
      {R"({"pct":-3,"resetAt":"next week"})", true, -3, std::nullopt},
      {R"({"pct":50,"resetAt":null})", true, 50, std::nullopt},
      {R"({"resetAt":"2026-03-09T00:00:00Z"})", false, 0, std::nullopt},
      {R"({"pct":null})", false, 0, std::nullopt},
      {R"({"pct":"50"})", false, 0, std::nullopt},
      {"null", false, 0, std::nullopt},
      {"42", false, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    auto r = me(R"({"userId":"u","limit":)" + c.limit + "}");
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->limit.has_value(), c.hasLimit);
    // Rows without a limit stop here, since the checks below dereference it.
    if (!c.hasLimit) continue;
    EXPECT_EQ(r->limit->pct, c.pct);
    EXPECT_EQ(r->limit->resetAt, c.resetAt);
  }
}

// Values beyond what a double or a nanosecond clock holds: dates are kept
// over the whole RFC 3339 range, and a number too large for a double fails
// only the record that reads it.
TEST_F(AccountClientTest, OutOfRangeValuesKeepOrDropOnlyTheirRecord) {
  struct Case {
    std::string answer;
    std::optional<std::string> paidUntil;  // formatted back, when a wallet remains
    bool hasWallet;
    bool hasLimit;
  };
  const std::string wallet = R"("wallet":{"balanceKopecks":100,"chargeRequired":true)";
  // 1e400 is above the largest double, about 1.8e308. Under a key that the decoder does not read,
  // such as "extra" or "big", it changes nothing; in pct it drops the limit, and in a dollar
  // amount or tariff price the wallet. 1e19 fits a double but not a 64-bit integer, so that
  // balance drops the wallet too. In the dates, 12:00 at +03:00 in the year 1014 comes back as
  // 09:00 UTC.
  const Case cases[] = {
      {R"({"userId":"u",)" + wallet + R"(,"paidUntil":"9999-12-31T23:59:59Z"}})",
       "9999-12-31T23:59:59Z", true, false},
      {R"({"userId":"u",)" + wallet + R"(,"paidUntil":"1014-03-01T12:00:00+03:00"}})",
       "1014-03-01T09:00:00Z", true, false},
      {R"({"userId":"u",)" + wallet + R"(,"paidUntil":"0000-01-01T00:00:00Z"}})",
       "0000-01-01T00:00:00Z", true, false},
      {R"({"userId":"u","extra":1e400,"limit":{"pct":5,"big":-1e999}})", std::nullopt, false, true},
      {R"({"userId":"u","extra":[1e400,"1e400",)" + std::string(400, '9') + R"(]})", std::nullopt,
       false, false},
      {R"({"userId":"u","limit":{"pct":1e999}})", std::nullopt, false, false},
      {R"({"userId":"u","wallet":{"balanceKopecks":100,"balanceUsd":1e400}})", std::nullopt, false,
       false},
      {R"({"userId":"u","wallet":{"balanceKopecks":100,"tariff":{"tier":"t1","monthlyPriceUsd":-1e400}}})",
       std::nullopt, false, false},
      {R"({"userId":"u","wallet":{"balanceKopecks":1e19}})", std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    // One row holds a number of 400 digits, so the trace is cut short.
    SCOPED_TRACE(c.answer.substr(0, 120));
    // Decodes the text directly, without the service.
    auto r = decodeMeBody(c.answer);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->userID, "u");
    ASSERT_EQ(r->wallet.has_value(), c.hasWallet);
    EXPECT_EQ(r->limit.has_value(), c.hasLimit);
    // Only rows that expect a wallet give a date, so the wallet has been checked before it is
    // dereferenced.
    if (c.paidUntil) {
      ASSERT_TRUE(r->wallet->paidUntil);
      EXPECT_EQ(formatRFC3339UTC(*r->wallet->paidUntil), *c.paidUntil);
    }
  }
  // The identity is checked strictly, out of range or not.
  auto strict = decodeMeBody(R"({"userId":1e400})");
  // The same oversized number that passes under an unread key fails the whole answer when it
  // stands in userId.
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().message(),
            "decoding tl/me response: json: cannot unmarshal number out of range into field "
            "\"userId\" of type string");
}

// A 401 means the same on all three endpoints. The other statuses differ: tl/me gives 402 a
// meaning of its own and attaches a typed status to the rest, while the other two calls report the
// number in their text.
TEST_F(AccountClientTest, StatusCodesOfEachEndpoint) {
  for (int status : {401, 402, 403, 500, 502, 503, 504}) {
    SCOPED_TRACE(status);
    // The body is markup and still does not matter: the status decides before anything is decoded.
    service_.answer("/v1/tl/me",
                    {.status = status, .body = "<html>nope</html>", .contentType = "text/html"});
    service_.answer("/v1/tl/providers", {.status = status, .body = "{}"});
    service_.answer("/v1/tl/web-session", {.status = status, .body = "{}"});
    auto me = FetchMe(service_.url(), kToken, client_);
    auto providers = FetchProviders(service_.url(), kToken, client_);
    auto web = MintWebSession(service_.url(), kToken, client_);
    ASSERT_FALSE(me);
    ASSERT_FALSE(providers);
    ASSERT_FALSE(web);
    if (status == 401) {
      EXPECT_EQ(me.error(), ErrNotLoggedIn());
      EXPECT_EQ(providers.error(), ErrNotLoggedIn());
      EXPECT_EQ(web.error(), ErrNotLoggedIn());
      continue;
    }
    // Only tl/me turns 402 into the error for missing access; the same status from the other two
    // calls stays a plain "returned status 402".
    if (status == 402) {
      EXPECT_TRUE(me.error().is(ErrAccessNotGranted()));
      EXPECT_EQ(me.error().message(),
                "access has not been granted to this account yet — an operator has to grant it");
    } else {
      ASSERT_NE(me.error().find<StatusError>(), nullptr);
      EXPECT_EQ(me.error().find<StatusError>()->code, status);
      EXPECT_EQ(me.error().message(), "tl/me returned status " + std::to_string(status));
    }
    // A service that answered, even with a 503, was reached, so callers that test for transport
    // failures must not count this as one.
    EXPECT_FALSE(isTransportFailure(me.error()));
    // The provider call carries no typed status, so code that looks for one finds it on tl/me
    // errors only.
    EXPECT_EQ(providers.error().find<StatusError>(), nullptr);
    EXPECT_EQ(providers.error().message(),
              "tl/providers returned status " + std::to_string(status));
    EXPECT_EQ(web.error().message(), "tl/web-session returned status " + std::to_string(status));
  }
}

TEST_F(AccountClientTest, MalformedAnswersFailTheDecode) {
  // The padding alone fills the limit, so with the text around it the single JSON value is too
  // large.
  const std::string bigValue =
      R"({"userId":"u","pad":")" + std::string(kAccountAnswerLimit, 'x') + "\"}";
  struct Case {
    ServiceAnswer answer;
    std::string errorPrefix;
  };
  // The messages describe the kind of answer (empty, markup, plain text, JSON that breaks off)
  // instead of quoting it, apart from the one character that could not be read. In the row marked
  // as cut, the body is a complete object, so it is the broken transfer that has to fail the
  // decode.
  const Case cases[] = {
      {{.body = ""},
       "decoding tl/me response: the answer is not JSON (status 200, an empty body): no JSON "
       "value in an empty text"},
      {{.body = "<html><body>Bad gateway</body></html>", .contentType = "text/html"},
       "decoding tl/me response: the answer is not JSON (status 200, a page of markup, likely "
       "HTML): invalid character '<' at byte 1 of the JSON text"},
      {{.body = "Bad gateway"},
       "decoding tl/me response: the answer is not JSON (status 200, plain text): invalid "
       "character 'B' at byte 1 of the JSON text"},
      {{.body = R"({"userId":"u")"},
       "decoding tl/me response: the answer is not JSON (status 200, text that starts like JSON): "
       "unexpected end of JSON input"},
      {{.body = R"({"userId":"u","email":"a@b.c"})", .cut = true}, "decoding tl/me response: "},
      {{.body = bigValue}, "decoding tl/me response: answer is larger than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.body.substr(0, 40));
    service_.answer("/v1/tl/me", c.answer);
    auto r = FetchMe(service_.url(), kToken, client_);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with(c.errorPrefix)) << r.error().message();
    // An unreadable answer is neither a transport failure nor a status error, so it falls outside
    // both checks a caller can make.
    EXPECT_FALSE(isTransportFailure(r.error()));
    EXPECT_EQ(r.error().find<StatusError>(), nullptr);
  }
}

TEST_F(AccountClientTest, OnlyTheFirstJsonValueIsDecoded) {
  // What follows the first value is ignored, whether it is another object, markup or blanks of
  // twice the size limit. The limit therefore fails a value that does not end within it, not an
  // answer that is merely long.
  for (const std::string& tail :
       {std::string(R"({"userId":"second"})"), std::string("garbage <html>"),
        std::string(2 * kAccountAnswerLimit, ' ') + "]"}) {
    auto r = me(R"({"userId":"first"})" + tail);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->userID, "first");
  }
}

TEST_F(AccountClientTest, NoAnswerIsATransportFailure) {
  // Nothing listens on this port, so the connection is refused at once and no time-out is needed.
  const std::string closed = "http://127.0.0.1:" + std::to_string(testing::closedLoopbackPort());
  auto refused = FetchMe(closed, kToken, client_);
  ASSERT_FALSE(refused);
  // The message has two layers: the name of the call, then the method and full address from the
  // HTTP client.
  EXPECT_TRUE(refused.error().message().starts_with("GET tl/me: GET \"" + closed + "/v1/tl/me\": "))
      << refused.error().message();
  EXPECT_TRUE(isTransportFailure(refused.error()));

  auto providers = FetchProviders(closed, kToken, client_);
  ASSERT_FALSE(providers);
  EXPECT_TRUE(providers.error().message().starts_with("GET tl/providers: "));
  EXPECT_TRUE(isTransportFailure(providers.error()));
  auto web = MintWebSession(closed, kToken, client_);
  ASSERT_FALSE(web);
  EXPECT_TRUE(web.error().message().starts_with("POST tl/web-session: "));

  // An answer that never comes ends with the client's time-out.
  service_.hold("/v1/tl/me");
  // 200 ms replaces the fixture's 5000 ms, so the held answer costs the test little time.
  auto slow = FetchMe(service_.url(), kToken, client_.withTimeout(200ms));
  ASSERT_FALSE(slow);
  EXPECT_TRUE(slow.error().message().starts_with("GET tl/me: ")) << slow.error().message();
  EXPECT_TRUE(isTransportFailure(slow.error()));
}

// An answer from a host that never saw the token cannot say who is signed
// in: each call redirected to another port, or from https to plain http,
// fails naming where it pointed, and nothing is asked there.
TEST_F(AccountClientTest, CallsRedirectedToAnotherOriginFail) {
  FakeService elsewhere;
  FakeService tls(testing::Transport::Tls);
  // Trusts the test authority, so the call to the TLS service gets past the handshake and as far
  // as the redirect.
  const HttpClient client({.certFile = testing::testCertificates().caFile}, 5000ms);
  const char* paths[] = {"/v1/tl/me", "/v1/tl/providers", "/v1/tl/web-session"};
  for (const char* path : paths) {
    // One body satisfies all three decoders, so a redirect that was followed would succeed and be
    // noticed.
    elsewhere.answer(path, {.body = R"({"userId":"someone","providers":[],"token":"w"})"});
    // The plain service redirects to another port of the same scheme with 307; the TLS service
    // redirects from https to http with 302. Both codes and both kinds of change must be refused.
    service_.answer(path, {.status = 307, .headers = {{"Location", elsewhere.url(path)}}});
    tls.answer(path, {.status = 302, .headers = {{"Location", elsewhere.url(path)}}});
  }
  for (const FakeService* origin : {&service_, &tls}) {
    const std::string base = origin->url();
    SCOPED_TRACE(base);
    // Turns an unexpected success into an error with its own text, so the checks below fail with a
    // readable message instead of asking a success for its error. It is generic because the three
    // calls return different types.
    const auto errorOf = [](const auto& result) {
      return result ? Error("the call succeeded") : result.error();
    };
    const Error errors[] = {errorOf(FetchMe(base, kToken, client)),
                            errorOf(FetchProviders(base, kToken, client)),
                            errorOf(MintWebSession(base, kToken, client))};
    const char* contexts[] = {"GET tl/me: ", "GET tl/providers: ", "POST tl/web-session: "};
    // Errors, contexts and paths are in the same order; a new endpoint has to go into all three.
    for (size_t i = 0; i < std::size(paths); ++i) {
      const std::string& message = errors[i].message();
      EXPECT_TRUE(message.starts_with(contexts[i])) << message;
      EXPECT_NE(message.find("redirected to \"" + elsewhere.url(paths[i]) + "\""),
                std::string::npos)
          << message;
      // A refused redirect is a class of its own: the service did answer, so it must not pass for
      // a transport failure.
      EXPECT_TRUE(isRedirectRefused(errors[i])) << message;
      EXPECT_FALSE(isTransportFailure(errors[i])) << message;
    }
  }
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(AccountClientTest, UnparsableBaseIsARequestThatCouldNotBeBuilt) {
  // A leading blank, a blank after the port and an IPv6 bracket that is not closed each fail while
  // the address is parsed. The message quotes the base as given with the path behind it, so the
  // blanks remain visible.
  for (const std::string base : {" http://127.0.0.1:9", "http://127.0.0.1:9 /x", "http://[::1"}) {
    SCOPED_TRACE(base);
    auto r = FetchMe(base, kToken, client_);
    ASSERT_FALSE(r);
    EXPECT_TRUE(
        r.error().message().starts_with("building request: parse \"" + base + "/v1/tl/me\": "))
        << r.error().message();
    auto providers = FetchProviders(base, kToken, client_);
    ASSERT_FALSE(providers);
    EXPECT_TRUE(providers.error().message().starts_with("building request: "))
        << providers.error().message();
  }
}

TEST_F(AccountClientTest, TokenNeverAppearsInErrorsAndCannotInjectHeaders) {
  // The line break would start a second header if the value were sent as it is.
  const std::string injected = std::string(kToken) + "\r\nX-Injected: 1";
  auto r = FetchMe(service_.url(), injected, client_);
  ASSERT_FALSE(r);
  // The message names the header and not its value, since the value is the token.
  EXPECT_EQ(r.error().message(),
            "GET tl/me: GET \"" + service_.url() +
                "/v1/tl/me\": invalid header field value for \"Authorization\"");
  EXPECT_TRUE(service_.requests().empty());

  // Here the line break is in the address, so the failure comes earlier, while the request is
  // being built, and has the other prefix.
  auto badUrl = FetchMe(service_.url() + "\n", kToken, client_);
  ASSERT_FALSE(badUrl);
  EXPECT_TRUE(badUrl.error().message().starts_with("building request: "))
      << badUrl.error().message();

  // Every failing answer, read as text, leaves the token out.
  const std::string closed = "http://127.0.0.1:" + std::to_string(testing::closedLoopbackPort());
  std::vector<Error> errors;
  for (int status : {401, 402, 500}) {
    // The service sends the token back in its answer, so an error that quoted the body would be
    // caught.
    service_.answer("/v1/tl/me", {.status = status, .body = std::string(kToken)});
    errors.push_back(FetchMe(service_.url(), kToken, client_).error());
  }
  service_.answer("/v1/tl/me", {.body = R"({"userId":"a","subject_id":"b"})"});
  errors.push_back(FetchMe(service_.url(), kToken, client_).error());
  errors.push_back(FetchMe(closed, kToken, client_).error());
  errors.push_back(FetchProviders(closed, kToken, client_).error());
  for (const Error& e : errors) {
    // Follows the chain of causes as well, because a wrapped error could hold the token even when
    // the outer message does not.
    for (std::optional<Error> n = e; n; n = n->cause()) {
      EXPECT_EQ(n->message().find(kToken), std::string::npos) << n->message();
    }
  }
}

TEST_F(AccountClientTest, ProvidersAreCopiedInTheServiceOrder) {
  // The list must keep this order, p2 before p1. The row also has unknown keys, text after the
  // object and null in place of a model list, none of which is an error.
  service_.answer("/v1/tl/providers", {.body = R"({"providers":[
      {"id":" p2 ","name":"Second","type":"openai","models":[
         {"id":"m1","label":"One","default":true,"retired_to":""},
         {"id":"m0","label":"Old","retired_to":"m1","extra":1}]},
      {"id":"p1","name":"First","type":"x","models":null}],"more":true} trailing)"});
  auto r = FetchProviders(service_.url(), kToken, client_);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->size(), 2u);
  // Identifiers are copied with their blanks, unlike those of the account.
  EXPECT_EQ((*r)[0].id, " p2 ");
  EXPECT_EQ((*r)[0].name, "Second");
  EXPECT_EQ((*r)[0].type, "openai");
  ASSERT_EQ((*r)[0].models.size(), 2u);
  EXPECT_EQ((*r)[0].models[0].id, "m1");
  EXPECT_EQ((*r)[0].models[0].label, "One");
  EXPECT_TRUE((*r)[0].models[0].isDefault);
  EXPECT_EQ((*r)[0].models[1].retiredTo, "m1");
  // A model without the "default" key is not the default.
  EXPECT_FALSE((*r)[0].models[1].isDefault);
  EXPECT_EQ((*r)[1].id, "p1");
  EXPECT_TRUE((*r)[1].models.empty());

  struct Case {
    std::string body;
    std::string error;  // empty: an empty list
  };
  // A missing or null list is an empty one, but a wrong type anywhere in it fails the whole call.
  // This is stricter than the wallet, which would just be dropped.
  const Case cases[] = {
      {R"({})", ""},
      {R"({"providers":null})", ""},
      {"null", ""},
      {R"({"providers":{}})",
       "decoding tl/providers response: json: cannot unmarshal object into field \"providers\" of "
       "type array"},
      {R"({"providers":[{"id":1}]})",
       "decoding tl/providers response: json: cannot unmarshal number 1 into field \"id\" of type "
       "string"},
      {R"({"providers":[{"models":[{"default":"yes"}]}]})",
       "decoding tl/providers response: json: cannot unmarshal string into field \"default\" of "
       "type bool"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    service_.answer("/v1/tl/providers", {.body = c.body});
    auto list = FetchProviders(service_.url(), kToken, client_);
    if (c.error.empty()) {
      ASSERT_TRUE(list) << list.error().message();
      EXPECT_TRUE(list->empty());
    } else {
      ASSERT_FALSE(list);
      EXPECT_EQ(list.error().message(), c.error);
    }
  }
}

// The token is handed on exactly as received, blanks included. An empty or missing one is an
// error, so a caller that gets a result has a token that is not empty.
TEST_F(AccountClientTest, WebSessionToken) {
  struct Case {
    std::string body;
    std::string token;
    std::string error;
  };
  const Case cases[] = {
      {R"({"token":" w-1 "})", " w-1 ", ""},
      {R"({"token":""})", "", "tl/web-session returned empty token"},
      {R"({})", "", "tl/web-session returned empty token"},
      {R"({"token":42})", "",
       "decoding tl/web-session response: json: cannot unmarshal number 42 into field \"token\" of "
       "type string"},
      {"not json", "", "decoding tl/web-session response: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    service_.answer("/v1/tl/web-session", {.body = c.body});
    auto r = MintWebSession(service_.url(), kToken, client_);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->token, c.token);
    } else {
      ASSERT_FALSE(r);
      // Compared by its start, because the row that is not JSON gives only the first part of the
      // message.
      EXPECT_TRUE(r.error().message().starts_with(c.error)) << r.error().message();
    }
  }
}

// Adds a launcher home with planted cache files. The tests count files and do not read them, so
// their content is just an empty object.
class ProviderCacheTest : public AccountClientTest {
 protected:
  // Writes three files: the normal and the transient one for this address and token, and one for
  // another token at the same address. The names are the same each time, so planting again brings
  // the count back to three.
  void plantCacheFiles() {
    const std::string key = authCacheKey(service_.url(), kToken).value();
    home_.write(".tarnline/auth-cache-providers-" + key + ".json", "{}");
    home_.write(".tarnline/auth-cache-providers-transient-" + key + ".json", "{}");
    home_.write(
        ".tarnline/auth-cache-providers-" + authCacheKey(service_.url(), "other").value() + ".json",
        "{}");
  }
  // Counts everything in the folder, so a test that writes other files there changes the result.
  size_t cacheFiles() const { return home_.list(".tarnline").size(); }

  ScratchDir home_;
  // Built from the path of home_, which must therefore be declared first.
  config::LauncherHome launcher_ = config::resolveLauncherHome(home_.path());
};

// The digest is written out because it is part of file names on disk: a change in what goes into
// it would make the client look for other files than those already there.
TEST_F(ProviderCacheTest, KeyIsTheDigestOfBaseUrlZeroByteAndToken) {
  EXPECT_EQ(authCacheKey("https://id.example", "tok").value(),
            "b62bc0b2fcf61e0531d7367b5282eeb448b4386586c6403ae5c81a99dad89668");
  auto path = authCachePath(launcher_, "providers", "https://id.example", "tok");
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, home_.path() +
                       "/.tarnline/auth-cache-providers-"
                       "b62bc0b2fcf61e0531d7367b5282eeb448b4386586c6403ae5c81a99dad89668.json");
  // A launcher home without a path gives an error, not a path relative to the working folder.
  EXPECT_FALSE(authCachePath(config::LauncherHome{}, "providers", "https://id.example", "tok"));
}

TEST_F(ProviderCacheTest, LiveFetchClearsCacheOnSuccessOrRejectionOnly) {
  struct Case {
    ServiceAnswer answer;
    bool succeeds;
    size_t filesLeft;  // of the three planted; the other token's file always stays
  };
  // One file left means that both files of this token are gone. A 401 clears them like a success
  // does, while a 500 or an unreadable answer says nothing about the token and keeps all three.
  const Case cases[] = {
      {{.body = R"({"providers":[]})"}, true, 1},
      {{.status = 401}, false, 1},
      {{.status = 500}, false, 3},
      {{.body = "not json"}, false, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.status);
    // Planted anew for each row, since a row before it may have removed two of the files.
    plantCacheFiles();
    service_.answer("/v1/tl/providers", c.answer);
    auto r = fetchProvidersLive(launcher_, service_.url(), kToken, client_);
    EXPECT_EQ(r.has_value(), c.succeeds);
    EXPECT_EQ(cacheFiles(), c.filesLeft);
  }

  // A transport failure leaves the files of that base URL in place.
  const std::string closed = "http://127.0.0.1:" + std::to_string(testing::closedLoopbackPort());
  // The key depends on the address, so the files planted in the loop do not belong to this base
  // and it needs two of its own.
  const std::string key = authCacheKey(closed, kToken).value();
  home_.write(".tarnline/auth-cache-providers-" + key + ".json", "{}");
  home_.write(".tarnline/auth-cache-providers-transient-" + key + ".json", "{}");
  // Five files at this point: the three that the last row left in place and the two just written.
  const size_t before = cacheFiles();
  EXPECT_FALSE(fetchProvidersLive(launcher_, closed, kToken, client_));
  EXPECT_EQ(cacheFiles(), before);
}

}  // namespace
}  // namespace tl::auth
