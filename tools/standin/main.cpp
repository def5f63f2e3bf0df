// tl-standin: a stand-in Tarnline service for development, tests and the
// demo. One process on 127.0.0.1; prints its base URL when ready.
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <thread>

#include <CLI/CLI.hpp>

#include "scenario.h"
#include "service.h"

namespace {
httplib::Server* running_server = nullptr;
void stopOnSignal(int) {
  if (running_server != nullptr) running_server->stop();
}
}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"A stand-in Tarnline service (identity, account, relay, release host) on 127.0.0.1"};
  int port = 0;
  std::string scenario_path;
  std::string release_dir;
  std::string ready_file;
  app.add_option("--port", port, "port to listen on (0: any free port)");
  app.add_option("--scenario", scenario_path, "JSON scenario file");
  app.add_option("--release-dir", release_dir, "folder served under /tl/");
  app.add_option("--ready-file", ready_file, "write the base URL to this file when ready");
  CLI11_PARSE(app, argc, argv);

  standin::Scenario scenario = standin::defaultScenario();
  try {
    if (!scenario_path.empty()) {
      std::ifstream in(scenario_path);
      if (!in) throw std::runtime_error("cannot open " + scenario_path);
      scenario = standin::scenarioFromJson(nlohmann::json::parse(in));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tl-standin: scenario: %s\n", e.what());
    return 2;
  }
  if (!release_dir.empty()) scenario.release.dir = release_dir;

  standin::Service service(std::move(scenario));
  httplib::Server server;
  service.install(server);
  if (port == 0) {
    port = server.bind_to_any_port("127.0.0.1");
  } else if (!server.bind_to_port("127.0.0.1", port)) {
    std::fprintf(stderr, "tl-standin: cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  running_server = &server;
  signal(SIGTERM, stopOnSignal);
  signal(SIGINT, stopOnSignal);

  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  std::thread announce([&] {
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!ready_file.empty()) {
      std::ofstream(ready_file + ".tmp") << base << "\n";
      std::rename((ready_file + ".tmp").c_str(), ready_file.c_str());
    }
    std::printf("%s\n", base.c_str());
    std::fflush(stdout);
  });
  server.listen_after_bind();
  announce.join();
  return 0;
}
