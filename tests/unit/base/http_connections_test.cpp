// Connections kept between requests, over TLS with the test authority:
// reuse from any thread, a connection the server closed while idle, no second
// send of a request, connections opened ahead of a request, and trust.
#include <curl/curl.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/http.h"
#include "base/http_connections.h"
#include "base/tls_trust.h"
#include "support/delay_proxy.h"
#include "support/http_server.h"
#include "support/idle_closing_tls_server.h"
#include "support/scratch_dir.h"

namespace tl {
namespace {

using namespace std::chrono_literals;
using testing::TestHttpServer;

template <typename Predicate>
bool eventually(Predicate done) {
  for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(10ms);
  return done();
}

// Whether this process's connection to 127.0.0.1:`remotePort` (from
// `localPort`, or from any port when that is 0) is there and has been closed
// by the other end.
bool closedByPeer(int remotePort, int localPort = 0) {
  const std::string folder = "/proc/self/fd";
  auto names = listFolder(folder);
  if (!names) return false;
  for (const auto& name : *names) {
    const int fd = std::atoi(name.c_str());
    sockaddr_in peer{}, local{};
    socklen_t peerSize = sizeof peer, localSize = sizeof local;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
        peer.sin_family != AF_INET || ntohs(peer.sin_port) != remotePort ||
        (localPort != 0 && ntohs(local.sin_port) != localPort))
      continue;
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP)) != 0;
  }
  return false;
}

int portOf(const std::string& url) {
  return std::atoi(url.substr(url.rfind(':') + 1).c_str());
}

class HttpConnectionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.server().Get("/who", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      ports_.push_back(req.remote_port);
      res.set_content("ok " + req.get_header_value("X-Case"), "text/plain");
    });
    // How long the server keeps a connection that has no request.
    server_.server().set_keep_alive_timeout(2);
    server_.start();
  }
  std::vector<int> requestPorts() {
    std::lock_guard lock(mutex_);
    return ports_;
  }
  std::string get(const std::string& base, const std::string& tag = "") {
    auto r = client_.send({.url = base + "/who", .headers = {{"X-Case", tag}}}, 100);
    return r ? r->body : "error: " + r.error().message();
  }

  TestHttpServer server_{testing::Transport::Tls};
  HttpClient client_{{.certFile = testing::testCertificates().caFile}, 5000ms};
  std::mutex mutex_;
  std::vector<int> ports_;
};

TEST_F(HttpConnectionsTest, RequestsOneAfterAnotherFromAnyThreadShareOneConnection) {
  EXPECT_EQ(get(server_.url()), "ok ");
  std::string fromThread;
  std::thread([&] { fromThread = get(server_.url()); }).join();
  EXPECT_EQ(fromThread, "ok ");
  EXPECT_EQ(get(server_.url()), "ok ");
  auto ports = requestPorts();
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(std::set<int>(ports.begin(), ports.end()).size(), 1u);
}

TEST_F(HttpConnectionsTest, RequestsAtTheSameTimeEachHaveTheirOwnConnection) {
  std::atomic<int> answered = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 5; ++j) answered += get(server_.url()) == "ok ";
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(answered, 20);
  EXPECT_EQ(requestPorts().size(), 20u);
}

TEST_F(HttpConnectionsTest, ClientsShareConnectionsOnlyThroughTheirHttpConnections) {
  const HttpSystemSettings shared{.certFile = testing::testCertificates().caFile,
                                  .connections = std::make_shared<HttpConnections>()};
  auto getWith = [&](const HttpSystemSettings& settings) {
    auto r = HttpClient(settings, 5000ms).send({.url = server_.url("/who")}, 100);
    return r ? r->body : "error: " + r.error().message();
  };
  EXPECT_EQ(getWith(shared), "ok ");
  // Another client made from the same settings, the first one gone: its
  // connection is still there for it.
  EXPECT_EQ(getWith(shared), "ok ");
  // Settings without connections: the client keeps its own.
  EXPECT_EQ(getWith({.certFile = testing::testCertificates().caFile}), "ok ");
  auto ports = requestPorts();
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports[0], ports[1]);
  EXPECT_NE(ports[2], ports[0]);
}

// The server ends the connection between two requests (close_notify, then
// its end), as one whose keep-alive ran out does.
TEST(HttpIdleCloseTest, AConnectionTheServerClosedWhileIdleIsReplacedBeforeSending) {
  testing::IdleClosingTlsServer server;
  const HttpClient client({.certFile = testing::testCertificates().caFile}, 5000ms);
  auto get = [&] {
    auto r = client.send({.url = server.url("/who")}, 100);
    return r ? r->body : "error: " + r.error().message();
  };
  EXPECT_EQ(get(), "ok ");
  ASSERT_EQ(server.requestPorts().size(), 1u);
  server.closeIdleConnection();
  ASSERT_TRUE(eventually([&] { return closedByPeer(server.port(), server.requestPorts()[0]); }));
  EXPECT_EQ(get(), "ok ");
  auto ports = server.requestPorts();
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_NE(ports[0], ports[1]);
}

TEST_F(HttpConnectionsTest, TrustComesFromTheCertificateFileAndFailsWithoutIt) {
  {
    // Only the system's authorities: the test server is unknown to them.
    auto r = HttpClient({}, 5000ms).send({.url = server_.url("/who")}, 100);
    ASSERT_FALSE(r);
    EXPECT_TRUE(isTransportFailure(r.error())) << r.error().message();
  }
  {
    auto r = HttpClient({.certFile = "/nonexistent/ca.pem"}, 5000ms)
                 .send({.url = server_.url("/who")}, 100);
    ASSERT_FALSE(r);
    EXPECT_TRUE(isTransportFailure(r.error()));
    EXPECT_NE(r.error().message().find("/nonexistent/ca.pem"), std::string::npos)
        << r.error().message();
  }
  EXPECT_TRUE(requestPorts().empty());
  EXPECT_EQ(get(server_.url()), "ok ");
}

// The trust store is handed to libcurl's TLS contexts as an OpenSSL object:
// libcurl must run on the very OpenSSL that tl is linked with, or every TLS
// connection would get a store of another library.
TEST(HttpTrustLibraryTest, LibcurlRunsOnTheOpenSslTheStoreIsMadeWith) {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  ASSERT_NE(info, nullptr);
  ASSERT_NE(info->ssl_version, nullptr);
  EXPECT_EQ(std::string(info->ssl_version),
            std::string("OpenSSL/") + OpenSSL_version(OPENSSL_VERSION_STRING));
}

// A bundle is indexed and its certificates decoded only when a chain needs
// them: the issuer is found wherever it stands, a trusted leaf anchors the
// chain alone, and a bundle of other PEM blocks is read whole as before.
TEST(HttpTrustBundleTest, TheIssuerIsFoundWhereverItStandsInTheBundle) {
  const auto& certs = testing::testCertificates();
  const std::string authority = *readFile(certs.caFile);
  std::string system;
  if (auto read = readFile("/etc/ssl/certs/ca-certificates.crt")) system = *read;
  const std::string otherBlock = "-----BEGIN FOO-----\nAAAA\n-----END FOO-----\n";
  struct Case {
    std::string name, bundle;
    bool trusted;
  };
  const Case cases[] = {
      {"authority last", system + authority, true},
      {"authority first", authority + system, true},
      {"the server's own certificate", *readFile(certs.certFile), true},
      {"read whole by OpenSSL", system + otherBlock + authority, true},
      {"no authority", system, false},
      {"no authority, read whole", system + otherBlock, false},
  };
  testing::ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.trusted && system.empty()) continue;
    dir.write(c.name + ".pem", c.bundle);
    // A server of its own each time: no connection is carried over.
    TestHttpServer server{testing::Transport::Tls};
    server.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("ok", "text/plain");
    });
    server.server().set_keep_alive_max_count(1);  // its stop need not wait for us
    server.start();
    auto r = HttpClient({.certFile = dir.file(c.name + ".pem")}, 5000ms)
                 .send({.url = server.url("/")}, 100);
    if (c.trusted) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->body, "ok");
    } else {
      ASSERT_FALSE(r);
      EXPECT_TRUE(isTransportFailure(r.error())) << r.error().message();
    }
  }
}

// A server whose certificate the system's store lacks: on macOS the failure
// says how to name roots that only the Keychain holds, unless a file of
// roots was named already.
TEST(HttpTrustAdviceTest, AnUntrustedServerOnMacOSSaysHowToNameKeychainRoots) {
  testing::ScratchDir dir;
  const std::string noRoots = dir.file("no-roots");
  ASSERT_TRUE(makeDirs(noRoots, 0700));
  const std::string note(systemTrustNote("darwin"));
  ASSERT_NE(note.find("SSL_CERT_FILE"), std::string::npos);
  std::string systemBundle;
  if (pathExists("/etc/ssl/certs/ca-certificates.crt"))
    systemBundle = "/etc/ssl/certs/ca-certificates.crt";
  struct Case {
    std::string name;
    HttpSystemSettings system;
    bool advised;
  };
  const Case cases[] = {
      {"macOS", {.certDir = noRoots, .goos = "darwin"}, true},
      {"Linux", {.certDir = noRoots, .goos = "linux"}, false},
      {"macOS with SSL_CERT_FILE", {.certFile = systemBundle, .goos = "darwin"}, false},
  };
  TestHttpServer server{testing::Transport::Tls};
  server.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("ok", "text/plain");
  });
  server.start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.system.certDir.empty() && systemBundle.empty()) continue;
    auto r = HttpClient(c.system, 5000ms).send({.url = server.url("/")}, 100);
    ASSERT_FALSE(r);
    const std::string& message = r.error().message();
    EXPECT_NE(message.find("certificate"), std::string::npos) << message;
    EXPECT_EQ(message.ends_with("; " + note), c.advised) << message;
  }
}

// A plain HTTP server that answers the first request on a connection and
// closes it after reading the second, without an answer: the client must not
// send that second request again on a new connection. The server takes one
// connection at a time, so once a later request on a connection of its own
// is answered, anything the client sent before it has been read.
TEST(HttpNoResendTest, ARequestWhoseReusedConnectionClosesUnansweredIsNotSentAgain) {
  const auto listening = testing::listenOnLoopback();
  const int listener = listening.fd.get();
  const std::string base = listening.url();

  std::atomic<int> connections = 0, requests = 0;
  std::atomic<bool> stop = false;
  std::thread server([&] {
    while (!stop) {
      pollfd p{listener, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept(listener, nullptr, nullptr);
      if (c < 0) continue;
      ++connections;
      std::string seen;
      char buffer[4096];
      for (int answered = 0;;) {
        const ssize_t n = ::read(c, buffer, sizeof buffer);
        if (n <= 0) break;
        seen.append(buffer, static_cast<size_t>(n));
        size_t end;
        bool closed = false;
        while ((end = seen.find("\r\n\r\n")) != std::string::npos) {
          seen.erase(0, end + 4);
          ++requests;
          if (answered++ > 0) {
            closed = true;
            break;
          }
          const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
          std::ignore = ::write(c, answer.data(), answer.size());
        }
        if (closed) break;
      }
      ::close(c);
    }
  });

  HttpClient client({}, 5000ms);
  auto first = client.send({.url = base + "/a"}, 100);
  ASSERT_TRUE(first) << first.error().message();
  auto second = client.send({.url = base + "/b"}, 100);
  ASSERT_FALSE(second);
  EXPECT_TRUE(isTransportFailure(second.error())) << second.error().message();
  auto after = HttpClient({}, 5000ms).send({.url = base + "/after"}, 100);
  ASSERT_TRUE(after) << after.error().message();
  stop = true;
  server.join();
  // libcurl may open a new connection for its second try; nothing goes out on it.
  EXPECT_EQ(requests, 3);
  EXPECT_GE(connections, 2);
}

class HttpPreconnectTest : public HttpConnectionsTest {
 protected:
  void SetUp() override {
    HttpConnectionsTest::SetUp();
    proxy_ =
        std::make_unique<testing::DelayProxy>(server_.port(), std::vector<std::string>{"service"});
    base_ = proxy_->url("https", "service");
  }
  HttpRequest whoRequest(const std::string& tag) {
    return {.url = base_ + "/who", .headers = {{"X-Case", tag}}};
  }
  size_t connections() { return proxy_->connections().size(); }

  std::unique_ptr<testing::DelayProxy> proxy_;
  std::string base_;
};

TEST_F(HttpPreconnectTest, TheRequestGoesOutOnTheConnectionOpenedForItAndNothingBefore) {
  client_.preconnect(whoRequest("held"));
  client_.preconnect(whoRequest("held"));  // the same request: one connection
  ASSERT_TRUE(eventually([&] { return connections() == 1; }));

  // Another request does not take it, and goes out after the held
  // connection was opened: the server has seen that request alone.
  EXPECT_EQ(get(base_, "other"), "ok other");
  EXPECT_EQ(requestPorts().size(), 1u);
  EXPECT_EQ(connections(), 2u);
  EXPECT_EQ(get(base_, "held"), "ok held");
  auto opened = proxy_->connections();
  ASSERT_EQ(opened.size(), 2u);
  auto ports = requestPorts();
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports[1], opened[0].upstreamPort);
}

TEST_F(HttpPreconnectTest, ADroppedHeldConnectionClosesWithNothingSent) {
  client_.preconnect(whoRequest("dropped"));
  ASSERT_TRUE(eventually([&] { return connections() == 1; }));
  client_.closePreconnected();
  ASSERT_TRUE(eventually([&] { return proxy_->connections()[0].closed; }));
  EXPECT_TRUE(requestPorts().empty());
  EXPECT_EQ(get(base_, "dropped"), "ok dropped");
  EXPECT_EQ(connections(), 2u);
}

// The server ends a held connection before its request came, as one whose
// keep-alive ran out does.
TEST(HttpHeldIdleCloseTest, AHeldConnectionTheServerClosedIsReplacedBeforeSending) {
  testing::IdleClosingTlsServer server;
  testing::DelayProxy proxy(server.port(), {"service"});
  const std::string base = proxy.url("https", "service");
  const HttpClient client({.certFile = testing::testCertificates().caFile}, 5000ms);
  const HttpRequest stale{.url = base + "/who", .headers = {{"X-Case", "stale"}}};
  client.preconnect(stale);
  ASSERT_TRUE(eventually([&] { return proxy.connections().size() == 1; }));
  server.closeIdleConnection();
  // The proxy passes the server's close on to the held side.
  ASSERT_TRUE(eventually([&] { return closedByPeer(portOf(base)); }));
  auto r = client.send(stale, 100);
  EXPECT_EQ(r ? r->body : "error: " + r.error().message(), "ok stale");
  EXPECT_EQ(proxy.connections().size(), 2u);
  EXPECT_EQ(server.requestPorts().size(), 1u);
}

void startAnsweringOk(TestHttpServer& server) {
  server.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("ok", "text/plain");
  });
  server.start();
}

// The trust files are read like every other file: a FIFO, a device or a file
// far larger than any bundle fails the request at once with one line naming
// it, where OpenSSL's own readers would wait for a writer or read without end.
TEST(HttpTrustBundleTest, ATrustFileThatIsNoBundleFailsTheRequestAtOnceNamingIt) {
  testing::ScratchDir dir;
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  dir.write("huge.pem", std::string(8 * 1024 * 1024 + 1, 'x'));
  struct Case {
    std::string file, error;
  };
  const Case cases[] = {
      {"/dev/zero", "/dev/zero is not a regular file"},
      {dir.file("fifo"), dir.file("fifo") + " is not a regular file"},
      {dir.file("huge.pem"), dir.file("huge.pem") + " is larger than 8388608 bytes"},
  };
  TestHttpServer server{testing::Transport::Tls};
  startAnsweringOk(server);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto r = HttpClient({.certFile = c.file}, 5000ms).send({.url = server.url("/")}, 100);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("cannot read the trusted certificates: " + c.error),
              std::string::npos)
        << r.error().message();
  }
}

// A hashed folder's files are read as a chain asks for them, each through the
// same reader: a FIFO under the issuer's name is passed over for the next
// folder of the list, never waited on.
TEST(HttpTrustBundleTest, HashedFoldersOfTheListAreSearchedAndAFIFOInThemIsPassedOver) {
  const auto& certs = testing::testCertificates();
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(certs.caFile.c_str(), "r"), &BIO_free);
  ASSERT_TRUE(bio);
  std::unique_ptr<X509, decltype(&X509_free)> authority(
      PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), &X509_free);
  ASSERT_TRUE(authority);
  char hashName[16];
  std::snprintf(hashName, sizeof hashName, "%08lx.0", X509_subject_name_hash(authority.get()));

  testing::ScratchDir dir;
  ASSERT_TRUE(makeDirs(dir.file("hostile"), 0700));
  ASSERT_EQ(::mkfifo(dir.file(std::string("hostile/") + hashName).c_str(), 0600), 0);
  dir.write(std::string("good/") + hashName, *readFile(certs.caFile));
  dir.write("other/unrelated.pem", "");
  struct Case {
    std::string name, dirs;
    bool trusted;
  };
  const Case cases[] = {
      {"the issuer's folder", dir.file("good"), true},
      {"after a folder without it", dir.file("other") + ":" + dir.file("good"), true},
      {"after a FIFO in its place", dir.file("hostile") + ":" + dir.file("good"), true},
      {"only the FIFO", dir.file("hostile"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHttpServer server{testing::Transport::Tls};
    server.server().set_keep_alive_max_count(1);  // its stop need not wait for us
    startAnsweringOk(server);
    auto r = HttpClient({.certDir = c.dirs}, 5000ms).send({.url = server.url("/")}, 100);
    if (c.trusted) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->body, "ok");
    } else {
      ASSERT_FALSE(r);
      EXPECT_TRUE(isTransportFailure(r.error())) << r.error().message();
    }
  }
}

}  // namespace
}  // namespace tl
