// A real squid on 127.0.0.1 that accepts only Digest authentication, to show
// that the client answers whatever scheme the proxy asks for.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/http.h"
#include "support/http_server.h"
#include "support/scoped_env.h"
#include "support/scratch_dir.h"

namespace tl {
namespace {

using namespace std::chrono_literals;

constexpr const char* kSquid = "/usr/sbin/squid";
constexpr const char* kDigestHelper = "/usr/lib/squid/digest_file_auth";

bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// squid in the foreground with its own configuration in a scratch folder,
// stopped when the object goes.
class DigestProxy {
 public:
  DigestProxy() {
    port_ = testing::closedLoopbackPort();
    // squid's helpers run as an unprivileged user when the test runs as root.
    ::chmod(dir_.path().c_str(), 0755);
    const std::string passwords = dir_.write("passwords", "alice:s3cret\n", 0644);
    const std::string config =
        dir_.write("squid.conf", "http_port 127.0.0.1:" + std::to_string(port_) +
                                     "\npid_filename none\ncache_log /dev/null\naccess_log none\n"
                                     "cache deny all\nshutdown_lifetime 0 seconds\n"
                                     "auth_param digest program " +
                                     kDigestHelper + " " + passwords +
                                     "\nauth_param digest realm tl-test\n"
                                     "acl signed_in proxy_auth REQUIRED\n"
                                     "http_access allow signed_in\nhttp_access deny all\n");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl(kSquid, kSquid, "-N", "-f", config.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  // Killed outright: squid's orderly shutdown takes it seconds and is no part
  // of the test; its helpers end when their input closes with it.
  ~DigestProxy() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  DigestProxy(const DigestProxy&) = delete;
  DigestProxy& operator=(const DigestProxy&) = delete;

  bool ready() const {
    for (int i = 0; i < 3000; ++i) {
      if (accepts(port_)) return true;
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return false;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  std::string url(const std::string& userInfo) const {
    return "http://" + userInfo + "@127.0.0.1:" + std::to_string(port_);
  }

 private:
  testing::ScratchDir dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// Plain HTTP through `url`, with no host exempted.
void useProxy(testing::ScopedEnv& env, const std::string& url) {
  env.set("http_proxy", url);
  env.set("no_proxy", std::nullopt);
  env.set("NO_PROXY", std::nullopt);
}

TEST(HttpProxyAuthTest, DigestOnlyProxyLetsTheRightCredentialsThrough) {
  ASSERT_EQ(::access(kSquid, X_OK), 0) << "squid is not installed: run scripts/setup";
  testing::TestHttpServer target;
  target.server().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("through the proxy", "text/plain");
  });
  target.start();
  DigestProxy proxy;
  ASSERT_TRUE(proxy.ready()) << "squid did not start";

  // libcurl takes the proxy from the environment; the client is told nothing.
  const HttpClient client({}, 20000ms);
  {
    testing::ScopedEnv env;
    useProxy(env, proxy.url("alice:s3cret"));
    auto r = client.send({.url = target.url("/hello")}, 100);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "through the proxy");
  }
  {
    testing::ScopedEnv env;
    useProxy(env, proxy.url("alice:wrong"));
    auto r = client.send({.url = target.url("/hello")}, 100);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->status, 407);
  }
}

}  // namespace
}  // namespace tl
