// tl-delay-proxy: puts a network distance in front of the stand-in service for
// benchmarks and tests. One 127.0.0.1 port per service host named on the
// command line, all forwarding to --upstream; prints "HOST PORT" per line (and
// writes the same to --ready-file) when ready.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include <CLI/CLI.hpp>

#include "delay_proxy.h"

namespace {
// Written by the handler and reread by the proxy's loop through a volatile reference, so the
// change is seen there.
volatile bool stop_requested = false;
void stopOnSignal(int) {
  stop_requested = true;
}
}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"A TCP proxy that adds a round-trip time in front of a local server"};
  std::string upstream;
  std::vector<std::string> hosts;
  double rttMS = 0;
  std::string logPath;
  std::string readyFile;
  app.add_option("--upstream", upstream, "HOST:PORT to forward to (an IPv4 address)")->required();
  app.add_option("--host", hosts, "a service host to give its own port (repeatable)")->required();
  app.add_option("--rtt-ms", rttMS, "round-trip time to add, in milliseconds");
  app.add_option("--log", logPath, "JSON lines: connections, plain-HTTP requests, closes");
  app.add_option("--ready-file", readyFile, "write the \"HOST PORT\" lines here when ready");
  CLI11_PARSE(app, argc, argv);

  const size_t colon = upstream.rfind(':');
  if (colon == std::string::npos) {
    std::fprintf(stderr, "tl-delay-proxy: --upstream wants HOST:PORT\n");
    return 2;
  }
  // Stays null without --log, which turns the proxy's logging off. An existing file is appended
  // to.
  std::FILE* log = nullptr;
  if (!logPath.empty() && (log = std::fopen(logPath.c_str(), "a")) == nullptr) {
    std::fprintf(stderr, "tl-delay-proxy: cannot open %s\n", logPath.c_str());
    return 1;
  }
  // A port that isn't a number makes std::stoi throw, and a failed listen throws too; both end
  // with exit code 1.
  try {
    // Goes through microseconds to keep fractions: 0.5 ms becomes 500.
    const auto rtt = std::chrono::microseconds(static_cast<long long>(rttMS * 1000));
    delay_proxy::Proxy proxy(upstream.substr(0, colon), std::stoi(upstream.substr(colon + 1)), rtt,
                             log);
    std::ostringstream ports;
    // Ports accept connections from here on; early clients wait in the backlog until run() starts.
    for (const auto& host : hosts) ports << host << " " << proxy.listen(host) << "\n";
    signal(SIGTERM, stopOnSignal);
    signal(SIGINT, stopOnSignal);
    signal(SIGPIPE, SIG_IGN);
    if (!readyFile.empty()) {
      // The temporary stream is closed at the end of this statement, so the rename reveals a
      // complete file to whoever waits for it.
      std::ofstream(readyFile + ".tmp") << ports.str();
      std::rename((readyFile + ".tmp").c_str(), readyFile.c_str());
    }
    std::cout << ports.str() << std::flush;
    // Returns after a signal; the proxy's destructor then logs the remaining closes.
    proxy.run(stop_requested);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tl-delay-proxy: %s\n", e.what());
    return 1;
  }
  return 0;
}
