// Service addresses on plain http: one that names a host other than this
// machine gets a warning line from every command that sends the token
// there, even when the name resolves to 127.0.0.1 (as it does here, through
// an /etc/hosts of the test's own in a private mount namespace); a loopback
// address or "localhost" gets none. The command works as before either way.
#include <gtest/gtest.h>

#include "support/fake_service.h"
#include "support/run_process.h"
#include "support/scratch_dir.h"

namespace tl {
namespace {

using testing::FakeService;
using testing::ProcessResult;
using testing::runProcess;
using testing::ScratchDir;
using testing::tlBinary;

constexpr const char* kUnshare = "/usr/bin/unshare";
constexpr const char* kName = "tarnline-plain.test";

class PlainHttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hosts_ = scratch_.write("hosts", std::string("127.0.0.1 localhost\n127.0.0.1 ") + kName + "\n");
    // "ahosts" looks the name up as tl does (getaddrinfo, any family), which
    // the file answers; "hosts" would ask for IPv6 first, which the file
    // lacks, and so go on to the resolver.
    const ProcessResult probe = runProcess(
        {kUnshare, "--mount", "--propagation", "private", "/bin/sh", "-c",
         "mount --bind \"$0\" /etc/hosts && getent ahosts " + std::string(kName), hosts_});
    if (probe.exitCode != 0) {
      GTEST_SKIP() << "a private mount namespace with its own /etc/hosts is not permitted here: "
                   << probe.err;
    }
    home_.write(".tarnline/token", "tok", 0600);
    service_.answer("/v1/tl/me", {.body = R"({"userId":"u-1","email":"ann@example.com"})"});
    service_.answer("/v1/tl/access-requests/me", {.body = R"({"request":null})"});
    service_.answer("/v1/public/device/start", {.status = 429, .body = "{}"});
  }

  // `tl args...` with every service address on `host` and the service's port.
  ProcessResult tl(const std::string& host, const std::vector<std::string>& args) {
    const std::string port = service_.url().substr(service_.url().rfind(':') + 1);
    const std::string base = "http://" + host + ":" + port;
    std::vector<std::string> argv = {kUnshare, "--mount",  "--propagation", "private", "/bin/sh",
                                     "-c",     kWithHosts, hosts_,          tlBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProcess(argv, {.env = std::map<std::string, std::string>{
                                 {"HOME", home_.path()},
                                 {"PATH", "/usr/bin:/bin"},
                                 {"TERM", "dumb"},
                                 {"TL_RELAY_HOST", base},
                                 {"TL_ACCESS_CHECK_HOST", base},
                                 {"TL_AUTH_HOST", base},
                             }});
  }

  static constexpr const char* kWithHosts = R"(mount --bind "$0" /etc/hosts && exec "$@")";
  ScratchDir scratch_;
  ScratchDir home_;
  std::string hosts_;
  FakeService service_;
};

TEST_F(PlainHttpTest, EachCommandThatSendsTheTokenWarnsOfAHostOffThisMachine) {
  const std::string port = service_.url().substr(service_.url().rfind(':') + 1);
  const std::string warning = std::string("tl: warning: the session token goes to ") + kName + ":" +
                              port + " over plain http, unencrypted\n";
  struct Case {
    std::vector<std::string> args;
    const char* out;  // a piece of standard output that shows the call worked
    const char* err;  // what standard error holds besides the warning
  };
  const Case cases[] = {
      {{"status"}, "auth:    logged in as ann@example.com\n", ""},
      {{"status", "--json"}, "\"authState\":\"signed_in\"", ""},
      {{"access-request", "--json"}, "\"accessRequest\":\"not_requested\"", ""},
      {{"login", "--json"},
       "\"reason\":\"rate_limited\"",
       "Error: device authorization rate limited\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    const ProcessResult named = tl(kName, c.args);
    EXPECT_NE(named.out.find(c.out), std::string::npos) << named.out << named.err;
    EXPECT_EQ(named.err, warning + c.err);
    for (const char* loopback : {"127.0.0.1", "localhost"}) {
      const ProcessResult local = tl(loopback, c.args);
      EXPECT_NE(local.out.find(c.out), std::string::npos) << local.out << local.err;
      EXPECT_EQ(local.err, c.err) << loopback;
    }
  }
}

}  // namespace
}  // namespace tl
