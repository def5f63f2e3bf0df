// A TCP proxy that puts a network distance between a client and a server on
// the same machine: every chunk waits half a round trip in each direction,
// and a new connection's first bytes wait one round trip more, as a real TCP
// handshake would make them. One listening port per service host, all
// forwarding to one upstream, so a test or benchmark can give each host of
// the stand-in service its own address and count what reaches it.
#pragma once

#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace delay_proxy {

using Clock = std::chrono::steady_clock;

struct Listener {
  std::string host;  // the service host this port stands for ("account", ...)
  int fd = -1;
  int port = 0;
};

// One direction of a connection: chunks read from one side, each written to
// the other side once its time has come.
struct Pipe {
  struct Chunk {
    Clock::time_point due;
    std::string data;
  };
  std::deque<Chunk> chunks;
  size_t queuedBytes = 0;
  bool readEnded = false;        // the source side sent its end of stream
  Clock::time_point endDue{};    // when to pass that end on
  bool writeShut = false;        // passed on: the far side's write half is shut
  unsigned long long bytes = 0;  // everything read in this direction
};

struct Connection {
  unsigned long id = 0;
  std::string host;
  int client = -1;
  int upstream = -1;
  Clock::time_point accepted;
  Pipe up;    // client to upstream
  Pipe down;  // upstream to client
  bool loggedFirstRequest = false;
};

class Proxy {
 public:
  // `log` receives one JSON object per line (connections, plain-HTTP request
  // lines, closes); may be null.
  Proxy(std::string upstreamHost, int upstreamPort, std::chrono::microseconds rtt, std::FILE* log);
  ~Proxy();

  // Listens on an ephemeral 127.0.0.1 port for `host`; returns the port.
  int listen(const std::string& host);
  // Serves until a signal sets `stop`.
  void run(const volatile bool& stop);

 private:
  void accept(const Listener& listener);
  void readInto(Connection& c, int from, Pipe& pipe, Clock::duration hold);
  void flush(Pipe& pipe, int to, Clock::time_point now);
  bool finished(const Connection& c) const;
  void close(Connection& c);
  void logRequests(Connection& c, const std::string& data);
  double sinceStart() const;

  std::string upstreamHost_;
  int upstreamPort_;
  Clock::duration oneWay_;
  Clock::duration roundTrip_;
  std::FILE* log_;
  Clock::time_point started_ = Clock::now();
  unsigned long nextID_ = 1;
  std::vector<Listener> listeners_;
  std::vector<std::unique_ptr<Connection>> connections_;
};

}  // namespace delay_proxy
