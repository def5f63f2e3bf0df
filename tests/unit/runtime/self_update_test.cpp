/*
 * Drives version comparison, manifest parsing, the in-place update and the launch-time probe
 * against a fake release host and a scratch folder. The host tests publish a version.json, a
 * SHA256SUMS and a binary, run `checkAndUpdate` with options that claim v0.2.73 is installed, then
 * look at the result or error text, the launcher file and often the requests the host saw. Host
 * answers and the launcher file carry over from step to step within one test, so the order of
 * steps matters there. The marker tests add a launcher home, whose marker file decides whether a
 * launch probes at all.
 */
#include "runtime/self_update.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "runtime/update_check.h"
#include "support/fake_service.h"
#include "support/scratch_dir.h"
#include "support/test_certificates.h"

namespace tl::runtime {
namespace {

using namespace std::chrono_literals;
using testing::FakeService;
using testing::ScratchDir;

// Gives the digest in lower-case hex, high half of each byte first: byte 0xaf becomes "af". A
// SHA-256 digest has 32 bytes, so the result has 64 characters.
std::string sha256Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  // The buffer has room for the largest digest, so the loop is bounded by the length `EVP_Digest`
  // reported, not by the buffer size.
  for (unsigned int i = 0; i < length; ++i) {
    static const char digits[] = "0123456789abcdef";
    hex += digits[digest[i] >> 4];
    hex += digits[digest[i] & 15];
  }
  return hex;
}

TEST(CompareVersionsTest, NumericTriplesWithForgivingParts) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  };
  // Parts compare as numbers, not as text: "0.10.0" beats "0.9.9" because 10 > 9, although '1'
  // sorts before '9'. Missing parts count as 0, which makes "1" equal to "1.0.0". With "V1.0.0"
  // the first part is "V1", no integer, so the comparison is 0.0.0 against 0.0.1.
  const Case cases[] = {
      {"v0.2.73", "0.2.74", -1},
      {"v0.2.73", "v0.2.73", 0},
      {"0.10.0", "0.9.9", 1},
      {"v0.2.73", "0.2.74-rc1", 1},  // "74-rc1" is not a plain integer: it counts as 0
      {"1.2.3.4", "1.2.0", 0},       // the third part keeps its dots and so counts as 0
      {"1", "1.0.0", 0},
      {"V1.0.0", "0.0.1", -1},  // only a lower-case v is dropped
      {"", "0.0.0", 0},
      {"1.x.0", "1.0.0", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(compareVersions(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

// An unknown key such as "notes" is tolerated. Refused are empty input, a top level that is not an
// object, a number where a version or a path belongs, and a second value after a complete object.
TEST(ParseVersionJSONTest, ReadsVersionAndArtifactsAndRefusesWrongTypes) {
  auto ok =
      parseVersionJSON(R"({"version":"0.2.74","artifacts":{"linux/amd64":"bin/tl"},"notes":"x"})");
  // Has to be an ASSERT: the lines below dereference `ok`.
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->version, "0.2.74");
  EXPECT_EQ(ok->artifacts.at("linux/amd64"), "bin/tl");
  for (const char* bad :
       {"", "[]", R"({"version":1})", R"({"artifacts":{"a":1}})", "{} {}", "<html>"}) {
    EXPECT_FALSE(parseVersionJSON(bad)) << bad;
  }
}

// GoogleTest builds a new fixture object for each test, so no served file, request count or
// launcher content leaks from one test into another.
class SelfUpdateHostTest : public ::testing::Test {
 protected:
  // The text "old binary" is what later checks look for as proof that the launcher was not
  // replaced.
  void SetUp() override { binary_ = dir_.write("bin/tl", "old binary", 0755); }
  // Puts up three files that agree with each other, the digest being computed from `content`. A
  // test that wants a mismatch calls `serve` for the path afterwards, which leaves the digest of
  // the first content in SHA256SUMS. The arguments go into the JSON unescaped, so they must hold
  // no quote or backslash.
  void publish(const std::string& version, const std::string& key, const std::string& path,
               const std::string& content) {
    serve("version.json",
          "{\"version\":\"" + version + "\",\"artifacts\":{\"" + key + "\":\"" + path + "\"}}");
    // "releases/v0.2.74/tl-linux" gives "tl-linux". Without a slash `rfind` returns npos, and npos
    // + 1 wraps to 0, so the whole path is the name.
    const std::string name = path.substr(path.rfind('/') + 1);
    serve("SHA256SUMS", sha256Hex(content) + "  " + name + "\n");
    serve(path, content);
  }
  // A file under /tl/.
  void serve(const std::string& name, std::string content) {
    server_.answer("/tl/" + name,
                   {.body = std::move(content), .contentType = "application/octet-stream"});
  }
  void withdraw(const std::string& name) {
    server_.answer("/tl/" + name, {.status = 404, .contentType = ""});
  }
  // System and architecture are fixed, so the artifact chosen does not depend on the machine the
  // tests run on. `current` stays v0.2.73 even after a test has swapped in a newer binary.
  UpdateOptions options() const {
    return UpdateOptions{.current = "v0.2.73",
                         .baseURL = server_.url("/tl"),
                         .binaryPath = binary_,
                         .client = HttpClient({}, 5s),
                         .goos = "linux",
                         .goarch = "amd64"};
  }

  FakeService server_;
  ScratchDir dir_;
  std::string binary_;
};

// A stand-in for a release binary: a script that answers --version.
std::string runnable(const std::string& version) {
  // The script ignores its arguments, so it prints the same line for --version as for anything
  // else. The version sits inside single quotes and must not contain one.
  return "#!/bin/sh\necho 'tl " + version + "'\n";
}

TEST_F(SelfUpdateHostTest, NewerReleaseIsVerifiedAndSwappedIn) {
  publish("0.2.74", "linux/amd64", "releases/v0.2.74/tl-linux", runnable("v0.2.74"));
  auto updated = checkAndUpdate(options());
  ASSERT_TRUE(updated) << updated.error().message();
  EXPECT_TRUE(*updated);
  EXPECT_EQ(dir_.read("bin/tl"), runnable("v0.2.74"));
  EXPECT_EQ(statPath(binary_)->st_mode & 0777, 0755u);
  // The launcher is alone in its folder, so the swap left no temporary file behind.
  EXPECT_EQ(dir_.list("bin"), std::vector<std::string>{"tl"});
  // The artifact's folder stays in its URL; the list is searched by file name.
  EXPECT_EQ(server_.requests().back().path, "/tl/releases/v0.2.74/tl-linux");
}

TEST_F(SelfUpdateHostTest, CurrentReleaseDownloadsNothing) {
  publish("v0.2.73", "linux/amd64", "bin/tl", "same");
  auto updated = checkAndUpdate(options());
  ASSERT_TRUE(updated);
  EXPECT_FALSE(*updated);
  // The single request is for version.json: equal versions end the update before the digest list
  // or the binary is asked for.
  EXPECT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(dir_.read("bin/tl"), "old binary");
}

// The steps build on each other: the first update succeeds through the "linux-amd64" spelling of
// the key, so the later failures must leave the v0.2.74 script in place, not "old binary".
TEST_F(SelfUpdateHostTest, PlatformKeysAndFailuresLeaveTheBinaryAlone) {
  publish("0.2.74", "linux-amd64", "bin/tl", runnable("v0.2.74"));
  auto dash = checkAndUpdate(options());
  ASSERT_TRUE(dash && *dash);
  EXPECT_EQ(dir_.read("bin/tl"), runnable("v0.2.74"));

  publish("0.2.75", "darwin/arm64", "bin/tl", "other platform");
  auto none = checkAndUpdate(options());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(),
            "no release binary for platform \"linux/amd64\" in version 0.2.75");

  publish("0.2.76", "linux/amd64", "bin/tl", "the real one");
  // Replaces the binary after `publish`, so SHA256SUMS still lists the digest of "the real one".
  serve("bin/tl", "tampered");
  auto mismatch = checkAndUpdate(options());
  ASSERT_FALSE(mismatch);
  EXPECT_TRUE(mismatch.error().message().starts_with("fetch binary bin/tl: "))
      << mismatch.error().message();
  EXPECT_EQ(dir_.read("bin/tl"), runnable("v0.2.74"));
  EXPECT_EQ(dir_.list("bin"), std::vector<std::string>{"tl"});

  serve("version.json", "not json");
  auto garbled = checkAndUpdate(options());
  ASSERT_FALSE(garbled);
  EXPECT_TRUE(garbled.error().message().starts_with("parse version.json: "));

  UpdateOptions unreachable = options();
  unreachable.baseURL = "http://127.0.0.1:" + std::to_string(testing::closedLoopbackPort()) + "/tl";
  auto refused = checkAndUpdate(unreachable);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("fetch version.json: "));
}

// One release serves every platform; each launcher takes the binary of its
// own system and architecture.
TEST_F(SelfUpdateHostTest, EachPlatformTakesItsOwnArtifact) {
  const std::pair<std::string, std::string> platforms[] = {
      {"linux", "amd64"}, {"linux", "arm64"}, {"darwin", "amd64"}, {"darwin", "arm64"}};
  auto binaryFor = [](const std::string& goos, const std::string& goarch) {
    // The platform in the script's comment line makes the four contents, and so their digests,
    // differ; a mixed-up artifact would show. All are shell scripts, so each can run on the test
    // machine whatever platform it is published for.
    return "#!/bin/sh\n# " + goos + "/" + goarch + "\necho 'tl v0.2.74'\n";
  };
  std::string artifacts;
  std::string sums;
  for (const auto& [goos, goarch] : platforms) {
    const std::string name = "tl-" + goos + "-" + goarch;
    if (!artifacts.empty()) artifacts += ',';
    // For linux and amd64 this adds "linux/amd64":"bin/tl-linux-amd64".
    artifacts += fmt::format(R"("{}/{}":"bin/{}")", goos, goarch, name);
    sums += sha256Hex(binaryFor(goos, goarch)) + "  " + name + "\n";
    serve("bin/" + name, binaryFor(goos, goarch));
  }
  serve("version.json", R"({"version":"0.2.74","artifacts":{)" + artifacts + "}}");
  serve("SHA256SUMS", sums);
  for (const auto& [goos, goarch] : platforms) {
    SCOPED_TRACE(goos + "/" + goarch);
    // The pass before has swapped in its own binary, so each platform starts again from the old
    // one.
    dir_.write("bin/tl", "old binary", 0755);
    UpdateOptions onPlatform = options();
    onPlatform.goos = goos;
    onPlatform.goarch = goarch;
    auto updated = checkAndUpdate(onPlatform);
    ASSERT_TRUE(updated) << updated.error().message();
    EXPECT_TRUE(*updated);
    EXPECT_EQ(dir_.read("bin/tl"), binaryFor(goos, goarch));
    EXPECT_EQ(server_.requests().back().path, "/tl/bin/tl-" + goos + "-" + goarch);
  }
}

// A verified download that does not run as tl never replaces the launcher:
// a binary for another platform, a cut-off one, one that fails or hangs.
TEST_F(SelfUpdateHostTest, ADownloadThatDoesNotRunAsTlIsNotSwappedIn) {
  struct Case {
    const char* what;
    std::string content;
    const char* says;
    // The one that hangs is given up on sooner than a real update would.
    std::chrono::milliseconds allowed = kVersionCheckTimeout;
  };
  // `publish` lists the right digest for each content, so these downloads pass verification and
  // are refused when run. The first content is built with an explicit length of 8 because it holds
  // zero bytes; as a plain C string it would end after 5. In the last, `exec` lets sleep take over
  // the shell's process, so stopping that one process leaves no child running.
  const Case cases[] = {
      {"another platform's binary", std::string("\xcf\xfa\xed\xfe\x07\x00\x00\x01", 8) + "macho",
       "check binary bin/tl: run it: "},
      {"cut off", "#!/bin/s", "check binary bin/tl: run it: "},
      {"fails", "#!/bin/sh\necho broken\nexit 3\n",
       "check binary bin/tl: --version exited with status 3: broken"},
      {"another program", "#!/bin/sh\necho 'hello'\n",
       "check binary bin/tl: --version printed \"hello\" instead of a tl version"},
      {"hangs", "#!/bin/sh\nexec sleep 30\n", "check binary bin/tl: run it: ", 300ms},
  };
  int version = 80;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Versions run from 0.2.81 to 0.2.85, all newer than the v0.2.73 in `options()`, so each case
    // gets as far as the download.
    publish("0.2." + std::to_string(++version), "linux/amd64", "bin/tl", c.content);
    UpdateOptions update = options();
    update.versionCheckTimeout = c.allowed;
    auto refused = checkAndUpdate(update);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message().starts_with(c.says)) << refused.error().message();
    EXPECT_EQ(dir_.read("bin/tl"), "old binary");
    EXPECT_EQ(dir_.list("bin"), std::vector<std::string>{"tl"});
  }
}

// An https release host may hand its files to another https host (the
// digest vouches for them), never to a plain-http one: with version.json,
// SHA256SUMS and the binary all sent there, nothing is fetched from it and
// the launcher stays as it was.
TEST_F(SelfUpdateHostTest, ReleaseFilesRedirectedOnlyOverHttps) {
  const std::string content = runnable("v0.2.74");
  const std::string manifest =
      "{\"version\":\"0.2.74\",\"artifacts\":{\"linux/amd64\":\"bin/tl\"}}";
  const std::string sums = sha256Hex(content) + "  tl\n";
  for (const auto transport : {testing::Transport::Plain, testing::Transport::Tls}) {
    const bool plain = transport == testing::Transport::Plain;
    SCOPED_TRACE(plain ? "to plain http" : "to another https host");
    // The release host stops first: the handles kept for its origin hold
    // the connections to where it redirected too.
    FakeService elsewhere(transport);
    // Locals are destroyed in reverse order, so being declared second makes this host stop first.
    FakeService release(testing::Transport::Tls);
    for (const auto& [name, body] : {std::pair{"version.json", manifest},
                                     std::pair{"SHA256SUMS", sums}, std::pair{"bin/tl", content}}) {
      elsewhere.answer(std::string("/files/") + name, {.body = body, .contentType = "text/plain"});
      release.answer(std::string("/tl/") + name,
                     {.status = 302,
                      .contentType = "",
                      .headers = {{"Location", elsewhere.url(std::string("/files/") + name)}}});
    }
    UpdateOptions update = options();
    update.baseURL = release.url("/tl");
    // The client is given the test CA file, so it can verify the https hosts. It is the same in
    // both passes; what differs is the transport of the redirect target.
    update.client = HttpClient({.certFile = testing::testCertificates().caFile}, 5s);
    auto updated = checkAndUpdate(update);
    if (!plain) {
      ASSERT_TRUE(updated) << updated.error().message();
      EXPECT_TRUE(*updated);
      EXPECT_EQ(dir_.read("bin/tl"), content);
      // Puts the old launcher back, so a pass that followed this one would start from the same
      // state whatever the order of the transports.
      ASSERT_TRUE(atomicReplace(binary_, "old binary"));
      continue;
    }
    ASSERT_FALSE(updated);
    EXPECT_TRUE(isRedirectRefused(updated.error())) << updated.error().message();
    EXPECT_TRUE(updated.error().message().starts_with(
        "fetch version.json: GET \"" + release.url("/tl/version.json") + "\": redirected to \"" +
        elsewhere.url("/files/version.json")))
        << updated.error().message();
    // The redirect is refused before the other host is contacted, not after its answer arrives.
    EXPECT_TRUE(elsewhere.requests().empty());
    EXPECT_EQ(dir_.read("bin/tl"), "old binary");
  }
}

// A ".tl-update-*" file that a crashed update left goes at the next update;
// one that is being written just now (a recent one) stays.
TEST_F(SelfUpdateHostTest, TheNextUpdateRemovesAStaleSwapFile) {
  const std::string stale = dir_.write("bin/.tl-update-123", "half a binary", 0755);
  const std::string recent = dir_.write("bin/.tl-update-456", "being written", 0755);
  // `utimensat` takes the access time first and the modification time second; both are set ten
  // minutes back, while the other file keeps the time of its writing.
  const timespec oldTimes[2] = {{.tv_sec = ::time(nullptr) - 600, .tv_nsec = 0},
                                {.tv_sec = ::time(nullptr) - 600, .tv_nsec = 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, stale.c_str(), oldTimes, 0), 0);
  publish("0.2.74", "linux/amd64", "bin/tl", runnable("v0.2.74"));
  auto updated = checkAndUpdate(options());
  ASSERT_TRUE(updated && *updated);
  EXPECT_EQ(dir_.list("bin"), (std::vector<std::string>{".tl-update-456", "tl"}));
}

// A server that takes the connection and never answers costs the response
// header time-out, not the whole 300 s of the update client.
TEST(SelfUpdateClientTest, ASilentServerEndsAtTheResponseHeaderTimeout) {
  // The real limits are checked as values; the run below shortens the header time-out to 300 ms so
  // that the test need not wait 30 s.
  EXPECT_EQ(newClient({}).responseHeaderTimeout(), 30s);
  EXPECT_EQ(newClient({}).timeout(), DownloadTimeout);
  const auto listener = testing::listenOnLoopback();
  const std::string base = listener.url("/tl");
  ScratchDir dir;
  // No platform is given: the update ends at version.json, before an artifact has to be chosen.
  auto r = checkAndUpdate(UpdateOptions{.current = "v0.2.73",
                                        .baseURL = base,
                                        .binaryPath = dir.write("tl", "old", 0755),
                                        .client = newClient({}).withResponseHeaderTimeout(300ms)});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "fetch version.json: GET \"" + base +
                                     "/version.json\": timeout awaiting response headers");
}

// A release host whose binary trickles in costs the low-speed time, not the
// update client's 300 s, and the launcher stays as it was.
TEST_F(SelfUpdateHostTest, ATricklingBinaryEndsAtTheLowSpeedTimeOut) {
  EXPECT_EQ(newClient({}).lowSpeedLimit().bytesPerSecond, 1024u);
  EXPECT_EQ(newClient({}).lowSpeedLimit().time, 30s);
  publish("0.2.74", "linux/amd64", "bin/tl-linux", runnable("v0.2.74"));
  // Comes after `publish`, so version.json and the digest list answer normally and the binary
  // alone is slow.
  server_.answer("/tl/bin/tl-linux", {.contentType = "application/octet-stream", .trickle = 20ms});
  UpdateOptions opts = options();
  opts.client = newClient({}).withLowSpeedLimit({.bytesPerSecond = 1024, .time = 300ms});
  auto r = checkAndUpdate(opts);
  ASSERT_FALSE(r);
  const std::string url = server_.url("/tl/bin/tl-linux");
  EXPECT_EQ(r.error().message(),
            "fetch binary bin/tl-linux: read " + url + ": GET \"" + url +
                "\": the download stalled: less than 1024 bytes a second for 300ms");
  EXPECT_EQ(dir_.read("bin/tl"), "old binary");
}

TEST_F(SelfUpdateHostTest, ProbeReportsTheNewerVersionWithALeadingV) {
  publish("0.2.74", "linux/amd64", "bin/tl", "x");
  // `get()` waits for the probe to finish. A failure arrives in `err` with `hasUpdate` false, so a
  // caller that reads `hasUpdate` alone sees no update.
  ProbeResult found = probeUpdateAsync("v0.2.73", server_.url("/tl"), 2s, {}).get();
  EXPECT_FALSE(found.err.has_value());
  EXPECT_TRUE(found.hasUpdate);
  EXPECT_EQ(found.latest, "v0.2.74");

  ProbeResult same = probeUpdateAsync("v0.2.74", server_.url("/tl"), 2s, {}).get();
  EXPECT_FALSE(same.hasUpdate);

  withdraw("version.json");
  ProbeResult missing = probeUpdateAsync("v0.2.73", server_.url("/tl"), 2s, {}).get();
  EXPECT_TRUE(missing.err.has_value());
  EXPECT_FALSE(missing.hasUpdate);
}

class UpdateMarkerTest : public SelfUpdateHostTest {
 protected:
  static constexpr std::chrono::seconds kWindow{3600};
  ScratchDir home_;
  // Initialized from `home_`, so it must stay declared after it: members are built in declaration
  // order.
  config::LauncherHome launcher_ = config::resolveLauncherHome(home_.path());
};

TEST_F(UpdateMarkerTest, OneProbePerWindowAndTheMarkerIsPrivate) {
  publish("0.2.74", "linux/amd64", "bin/tl", "x");
  EXPECT_FALSE(checkCacheFresh(launcher_, kWindow));
  EXPECT_EQ(launchUpdateCheckAt(server_.url("/tl"), launcher_, kWindow, {}),
            "update available · run tl update to install v0.2.74");
  EXPECT_EQ(server_.requests().size(), 1u);
  EXPECT_TRUE(checkCacheFresh(launcher_, kWindow));
  EXPECT_EQ(statPath(home_.file(".tarnline/last-update-check"))->st_mode & 0777, 0600u);
  EXPECT_EQ(statPath(home_.file(".tarnline"))->st_mode & 0777, 0700u);
  // Within the window: no request and no nudge, although an update exists.
  EXPECT_EQ(launchUpdateCheckAt(server_.url("/tl"), launcher_, kWindow, {}), "");
  EXPECT_EQ(server_.requests().size(), 1u);

  // A failed probe also starts a new window.
  ASSERT_TRUE(removePath(home_.file(".tarnline/last-update-check")));
  withdraw("version.json");
  EXPECT_EQ(launchUpdateCheckAt(server_.url("/tl"), launcher_, kWindow, {}), "");
  // The empty text above would also come from a launch that skipped its probe. With the old marker
  // removed, a fresh one shows that this launch wrote it despite the 404.
  EXPECT_TRUE(checkCacheFresh(launcher_, kWindow));
}

}  // namespace
}  // namespace tl::runtime
