/*
 * Checks how a release file is fetched and compared with its published SHA-256. digestFor() picks
 * the digest for a name out of a checksum list; the download functions fetch that list, look the
 * name up, and only then ask for the file. Local HTTP servers play the release host and count
 * requests, which shows where a download stopped. downloadVerified() returns the bytes once the
 * digest matches, while downloadVerifiedInto() hands chunks on before the digest can be known, so
 * its receiver must not use them until the call has succeeded.
 */
#include "runtime/release_sums.h"

#include <string>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/sha256.h"
#include "support/fake_service.h"
#include "support/http_server.h"

namespace tl::runtime {
namespace {

using testing::FakeService;

// 64 characters that are all hex digits, so both pass as SHA-256 digests without belonging to any
// file served here.
const std::string kDigestA(64, 'a');
const std::string kDigestB(64, 'b');

// A usable line is a digest, blank space, at most one star and the exact name. A line that does
// not fit is passed over and is not an error; nullopt means that no usable line was found.
TEST(LookupTest, LineRules) {
  struct Case {
    const char* what;
    std::string sums;
    std::optional<std::string> want;
  };
  // In "first usable wins" the line of 63 characters is one short and is skipped, so the digest of
  // a's is taken before that of b's is reached. In the last two rows the same good entry follows a
  // long line: after 65536 bytes it is found, after 65537 the reading has already ended.
  const Case cases[] = {
      {"two blanks", kDigestA + "  pi.tar.gz\n", kDigestA},
      {"binary-mode star", kDigestA + " *pi.tar.gz\n", kDigestA},
      {"tab and carriage return", kDigestA + "\tpi.tar.gz\r\n", kDigestA},
      {"no final line feed", "junk\n" + kDigestA + " pi.tar.gz", kDigestA},
      {"unicode space separates", kDigestA + "\u00a0pi.tar.gz\n", kDigestA},
      {"upper case is lowered", std::string(64, 'A') + "  pi.tar.gz\n", kDigestA},
      {"three fields", kDigestA + "  pi.tar.gz extra\n", std::nullopt},
      {"folder in front", kDigestA + "  bin/pi.tar.gz\n", std::nullopt},
      {"only one star removed", kDigestA + "  **pi.tar.gz\n", std::nullopt},
      {"other name", kDigestA + "  pi.tar\n", std::nullopt},
      {"first usable wins",
       std::string(63, 'c') + "  pi.tar.gz\n" + kDigestA + "  pi.tar.gz\n" + kDigestB +
           "  pi.tar.gz\n",
       kDigestA},
      {"comment and blank lines skipped", "# list\n\n" + kDigestB + "  pi.tar.gz\n", kDigestB},
      {"a line over 64 KiB ends the reading",
       std::string(65537, 'x') + "\n" + kDigestA + "  pi.tar.gz\n", std::nullopt},
      {"a line of exactly 64 KiB does not",
       std::string(65536, 'x') + "\n" + kDigestA + "  pi.tar.gz\n", kDigestA},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(digestFor(c.sums, "pi.tar.gz"), c.want) << c.what;
  }
}

// A release host on 127.0.0.1 that counts the requests for each path.
class ReleaseHostTest : public ::testing::Test {
 protected:
  void serve(const std::string& path, std::string body) {
    host_.answer(path, {.body = std::move(body), .contentType = "application/octet-stream"});
  }
  // Counts the requests for one path, so a test can show that a file was never asked for.
  size_t requests(const std::string& path) { return host_.requests(path).size(); }
  std::string url(const std::string& path) { return host_.url(path); }

  FakeService host_;
  HttpClient client_{{}};
};

// The limit is inclusive: 1000 bytes under a limit of 1000 come back whole, while 1001 bytes give
// an error and not a shortened body.
TEST_F(ReleaseHostTest, FetchEnforcesTheLimitByReadingOneByteMore) {
  serve("/exact", std::string(1000, 'x'));
  serve("/over", std::string(1001, 'x'));
  auto exact = fetchAtMost(client_, url("/exact"), 1000);
  ASSERT_TRUE(exact) << exact.error().message();
  EXPECT_EQ(exact->size(), 1000u);
  auto over = fetchAtMost(client_, url("/over"), 1000);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), url("/over") + " is larger than 1000 bytes");
}

// Each stage fails in its own way: a bad status carries an HttpStatusPayload, a body that breaks
// off has a "read " prefix, and a refused connection counts as a transport failure without that
// prefix. A redirect is followed and is no failure.
TEST_F(ReleaseHostTest, FetchStatusRedirectAndTransportFailures) {
  serve("/real", "payload");
  host_.answer("/moved", {.status = 302, .headers = {{"Location", "/real"}}});
  // Announces more than it sends, then drops the connection.
  host_.answer("/short", {.body = "0123456789", .cut = true});

  auto redirected = fetchAtMost(client_, url("/moved"), 100);
  ASSERT_TRUE(redirected) << redirected.error().message();
  EXPECT_EQ(*redirected, "payload");

  auto missing = fetchAtMost(client_, url("/missing"), 100);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "HTTP 404 from " + url("/missing"));
  // find() gives null when the error holds no such payload, so this has to stop the test before
  // the status is read.
  ASSERT_NE(missing.error().find<HttpStatusPayload>(), nullptr);
  EXPECT_EQ(missing.error().find<HttpStatusPayload>()->status, 404);

  auto cut = fetchAtMost(client_, url("/short"), 2000);
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().message().starts_with("read " + url("/short") + ": "))
      << cut.error().message();

  // Nothing listens on this port, so the connection itself is refused and no body is ever read.
  const std::string closed =
      "http://127.0.0.1:" + std::to_string(testing::closedLoopbackPort()) + "/x";
  auto refused = fetchAtMost(client_, closed, 100);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(isTransportFailure(refused.error()));
  EXPECT_FALSE(refused.error().message().starts_with("read "));
}

TEST_F(ReleaseHostTest, DownloadReturnsBytesOnlyWhenTheDigestMatches) {
  const std::string file(300000, 'z');
  const std::string good = sha256Hex(file).value();
  serve("/SHA256SUMS", kDigestB + "  other\n" + good + " *pi.tar.gz\n");
  serve("/bad/SHA256SUMS", kDigestA + "  pi.tar.gz\n");
  serve("/pi.tar.gz", file);

  std::vector<DownloadProgress> seen;
  // The limit of 1 << 20, or 1048576 bytes, lies well above the file's 300000 and plays no part
  // here.
  auto ok = downloadVerified(client_, url("/SHA256SUMS"), url("/pi.tar.gz"), "pi.tar.gz", 1 << 20,
                             [&](const DownloadProgress& p) { seen.push_back(p); });
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(*ok, file);
  // Progress follows the file, not the list, and ends with one final report.
  ASSERT_GE(seen.size(), 2u);
  // Had the bytes of the list been counted as well, this would be above 300000.
  EXPECT_EQ(seen.back().received, file.size());
  EXPECT_TRUE(seen.back().done);
  EXPECT_EQ(seen.back().total, std::optional<uint64_t>(file.size()));
  for (size_t i = 0; i + 1 < seen.size(); ++i) EXPECT_FALSE(seen[i].done);

  auto mismatch =
      downloadVerified(client_, url("/bad/SHA256SUMS"), url("/pi.tar.gz"), "pi.tar.gz", 1 << 20);
  ASSERT_FALSE(mismatch);
  // The digest computed from the received bytes comes first, the one from the list second.
  EXPECT_EQ(mismatch.error().message(),
            url("/pi.tar.gz") + ": SHA-256 " + good + " does not match the release's " + kDigestA);
}

TEST_F(ReleaseHostTest, DownloadAsksForTheListFirstAndStopsThere) {
  serve("/noname/SHA256SUMS", kDigestA + "  something-else\n");
  // One byte past the cap on the list, which is enough to refuse it before any line is looked at.
  serve("/huge/SHA256SUMS", std::string(MaxSumsBytes + 1, '#'));
  const std::string entry = kDigestA + "  f\n";
  // Pads the list to exactly MaxSumsBytes, 1048576. The entry takes 68 bytes: 64 for the digest,
  // two blanks, the name and a line feed. The loop adds lines of 1000 bytes and stops at 1048000;
  // the last comment line then takes 508, since 1048576 - 68 - 1048000 = 508. The entry thus ends
  // on the last byte allowed.
  std::string filler;
  while (filler.size() + entry.size() + 1000 < MaxSumsBytes) filler += std::string(999, '#') + "\n";
  filler += std::string(MaxSumsBytes - entry.size() - filler.size() - 1, '#') + "\n";
  ASSERT_EQ(filler.size() + entry.size(), MaxSumsBytes);
  serve("/limit/SHA256SUMS", filler + entry);
  serve("/f", "file");

  auto unlisted = downloadVerified(client_, url("/noname/SHA256SUMS"), url("/f"), "f", 100);
  ASSERT_FALSE(unlisted);
  EXPECT_EQ(unlisted.error().message(), url("/noname/SHA256SUMS") + " lists no f");

  auto huge = downloadVerified(client_, url("/huge/SHA256SUMS"), url("/f"), "f", 100);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().message(), url("/huge/SHA256SUMS") + " is larger than 1048576 bytes");
  // Neither a list without the name nor one that is too large may lead to a request for the file.
  EXPECT_EQ(requests("/f"), 0u);

  // A list of exactly 1 MiB is read whole: its last entry is found.
  auto atLimit = downloadVerified(client_, url("/limit/SHA256SUMS"), url("/f"), "f", 100);
  // The listed digest is not that of "file", so a mismatch is the proof wanted here: it can only
  // be reported if the entry at the very end was read.
  ASSERT_FALSE(atLimit);
  EXPECT_NE(atLimit.error().message().find("does not match the release's " + kDigestA),
            std::string::npos)
      << atLimit.error().message();
  EXPECT_EQ(requests("/f"), 1u);
}

// The streaming download: the bytes go on as they arrive, and never more than
// the limit of them, even from an answer that never ends.
TEST(DownloadIntoTest, HandsTheBytesOnAsTheyArriveAndNeverMoreThanTheLimit) {
  const std::string file(300000, 'z');
  testing::TestHttpServer server;
  // "endless" is listed with a well-formed digest so that its lookup succeeds and the transfer
  // starts.
  server.server().Get("/SHA256SUMS", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(sha256Hex(file).value() + "  pi.tar.gz\n" + kDigestA + "  endless\n",
                    "text/plain");
  });
  server.server().Get("/pi.tar.gz", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(file, "application/gzip");
  });
  server.server().Get("/endless", [](const httplib::Request&, httplib::Response& res) {
    // Offers another block of 64 KiB whenever it is asked. Returning the result of write() lets
    // the server stop once the client has hung up.
    res.set_chunked_content_provider("application/gzip", [](size_t, httplib::DataSink& sink) {
      static const std::string block(64 * 1024, 'e');
      return sink.write(block.data(), block.size());
    });
  });
  server.start();
  const HttpClient client{{}};
  const std::string sums = server.url("/SHA256SUMS");

  std::string got;
  int pieces = 0;
  // The limit equals the file's size, so the last byte allowed is also the last one sent.
  auto whole = downloadVerifiedInto(client, sums, server.url("/pi.tar.gz"), "pi.tar.gz",
                                    file.size(), [&](std::string_view chunk) -> Result<void> {
                                      got.append(chunk);
                                      ++pieces;
                                      return {};
                                    });
  ASSERT_TRUE(whole) << whole.error().message();
  EXPECT_EQ(got, file);
  // More than one call shows that the file was not collected first and handed over whole.
  EXPECT_GT(pieces, 1);

  struct Case {
    const char* what;
    std::string path;
    uint64_t limit;
  };
  // The first row allows 299999 of 300000 bytes. The second allows 1048576, which the endless
  // answer passes after 16 blocks of 64 KiB.
  const Case cases[] = {
      {"one byte over the limit", "/pi.tar.gz", file.size() - 1},
      {"an answer without end", "/endless", 1 << 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    uint64_t handed = 0;
    // baseName() turns the path into the name used in the list, such as "/endless" into "endless".
    auto over = downloadVerifiedInto(client, sums, server.url(c.path), baseName(c.path), c.limit,
                                     [&](std::string_view chunk) -> Result<void> {
                                       handed += chunk.size();
                                       return {};
                                     });
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message(),
              server.url(c.path) + " is larger than " + std::to_string(c.limit) + " bytes");
    // Some bytes may have been handed on before the error, so a receiver has to be ready to
    // discard them; the limit still bounds how many.
    EXPECT_LE(handed, c.limit);
  }

  // The receiver's own failure ends the transfer and is what returns.
  auto refused =
      downloadVerifiedInto(client, sums, server.url("/endless"), "endless", 1 << 20,
                           [](std::string_view) -> Result<void> { return fail("disk full"); });
  ASSERT_FALSE(refused);
  // The receiver's error comes back as it is, with no address in front. The answer has no end of
  // its own, so the call can only return because the transfer was broken off.
  EXPECT_EQ(refused.error().message(), "disk full");
}

}  // namespace
}  // namespace tl::runtime
