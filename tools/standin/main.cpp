// tl-standin: a stand-in Tarnline service for development, tests and the
// demo. One process on 127.0.0.1; prints its base URL when ready. Given a
// certificate and key it serves HTTPS, and prints a second, plain-HTTP base
// URL of the same service on the next line.
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <thread>

#include <CLI/CLI.hpp>

#include "scenario.h"
#include "service.h"

namespace {
// The HTTPS listener and, beside it, the plain one.
httplib::Server* running_servers[2] = {nullptr, nullptr};
void stopOnSignal(int) {
  for (httplib::Server* server : running_servers) {
    if (server != nullptr) server->stop();
  }
}

void announce(const std::string& readyFile, const std::string& text) {
  if (!readyFile.empty()) {
    std::ofstream(readyFile + ".tmp") << text;
    std::rename((readyFile + ".tmp").c_str(), readyFile.c_str());
  }
  std::printf("%s", text.c_str());
  std::fflush(stdout);
}
}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"A stand-in Tarnline service (identity, account, relay, release host) on 127.0.0.1"};
  int port = 0;
  std::string scenarioPath;
  std::string releaseDir;
  std::string readyFile;
  std::string tlsCert;
  std::string tlsKey;
  app.add_option("--port", port, "port to listen on (0: any free port)");
  app.add_option("--scenario", scenarioPath, "JSON scenario file");
  app.add_option("--release-dir", releaseDir, "folder served under /tl/");
  app.add_option("--ready-file", readyFile, "write the base URL(s) to this file when ready");
  auto* certOption =
      app.add_option("--tls-cert", tlsCert, "serve HTTPS with this PEM certificate (chain)");
  auto* keyOption = app.add_option("--tls-key", tlsKey, "the certificate's PEM private key");
  certOption->needs(keyOption);
  keyOption->needs(certOption);
  CLI11_PARSE(app, argc, argv);

  standin::Scenario scenario = standin::defaultScenario();
  try {
    if (!scenarioPath.empty()) {
      std::ifstream in(scenarioPath);
      if (!in) throw std::runtime_error("cannot open " + scenarioPath);
      scenario = standin::scenarioFromJson(nlohmann::json::parse(in));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tl-standin: scenario: %s\n", e.what());
    return 2;
  }
  if (!releaseDir.empty()) scenario.release.dir = releaseDir;

  standin::Service service(std::move(scenario));
  std::unique_ptr<httplib::Server> server;
  // With a certificate, a plain listener runs beside the HTTPS one: Pi reaches
  // the relay with only the trust store it was started with.
  std::unique_ptr<httplib::Server> plain;
  if (tlsCert.empty()) {
    server = std::make_unique<httplib::Server>();
  } else {
    server = std::make_unique<httplib::SSLServer>(tlsCert.c_str(), tlsKey.c_str());
    if (!server->is_valid()) {
      std::fprintf(stderr, "tl-standin: cannot use the certificate %s with the key %s\n",
                   tlsCert.c_str(), tlsKey.c_str());
      return 1;
    }
    plain = std::make_unique<httplib::Server>();
  }
  // Each answer goes out in a few writes (headers, body; one TLS record
  // each). With Nagle's algorithm the later ones wait for the reader's delayed
  // acknowledgement, 40 ms on Linux; production servers turn it off, and so do we.
  server->set_tcp_nodelay(true);
  if (plain) plain->set_tcp_nodelay(true);
  service.install(*server);
  if (port == 0) {
    port = server->bind_to_any_port("127.0.0.1");
  } else if (!server->bind_to_port("127.0.0.1", port)) {
    std::fprintf(stderr, "tl-standin: cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  std::string base =
      (plain ? "https" : "http") + std::string("://127.0.0.1:") + std::to_string(port) + "\n";
  std::thread plainThread;
  if (plain) {
    service.install(*plain);
    base += "http://127.0.0.1:" + std::to_string(plain->bind_to_any_port("127.0.0.1")) + "\n";
    plainThread = std::thread([&] { plain->listen_after_bind(); });
  }
  running_servers[0] = server.get();
  running_servers[1] = plain.get();
  signal(SIGTERM, stopOnSignal);
  signal(SIGINT, stopOnSignal);
  // A client that goes away in the middle of an answer must not end the service.
  signal(SIGPIPE, SIG_IGN);

  std::thread announcer([&] {
    while (!server->is_running() || (plain && !plain->is_running()))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    announce(readyFile, base);
  });
  server->listen_after_bind();
  // Either listener's end ends both.
  if (plain) plain->stop();
  announcer.join();
  if (plainThread.joinable()) plainThread.join();
  return 0;
}
