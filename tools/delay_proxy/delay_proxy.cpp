/*
 * Relays TCP bytes between clients and one upstream from a single poll loop, holding them back to
 * imitate distance. run() takes new clients through accept(), which pairs each with its own
 * upstream socket; readInto() stamps what it reads with a due time and queues it, and flush()
 * sends what has come due. End of stream is delayed in the same way, and a connection is closed
 * once both directions have ended. Sockets and queues carry no locks, so listen() belongs before
 * run() or on the same thread.
 */
#include "delay_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace delay_proxy {

namespace {

// Reading stops while this much waits in one direction: the sender then
// feels the distance as a slow reader, not as unbounded buffering here.
constexpr size_t kMaxQueued = 4 << 20;
// The limit is checked before a read, so a queue just under 4 MiB can still grow by one full read
// of 64 KiB.
constexpr size_t kReadSize = 64 << 10;

void setNonBlocking(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Without this, small writes could wait for earlier ones to be acknowledged, adding a delay beyond
// the configured one.
void setNoDelay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Returns 0 when the address can't be read.
int localPort(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

// A request line at the start of a chunk of plain HTTP ("GET /path HTTP/1.1").
// TLS traffic never matches: its records start with a binary byte.
std::vector<std::string> requestLines(const std::string& data) {
  static constexpr std::array methods = {"GET ",  "POST ",    "PUT ",   "DELETE ",
                                         "HEAD ", "OPTIONS ", "PATCH ", "CONNECT "};
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < data.size()) {
    const size_t end = data.find("\r\n", at);
    // Lines count when their CRLF is in this chunk; nothing is carried over to the next one.
    if (end == std::string::npos) break;
    const std::string line = data.substr(at, end - at);
    // Both tests must hold: "GET /a HTTP/1.1" matches, while a body line such as "GET ready" lacks
    // the version and is passed over.
    const bool isRequest =
        std::ranges::any_of(methods, [&](const char* m) { return line.starts_with(m); }) &&
        line.find(" HTTP/1.") != std::string::npos;
    if (isRequest) lines.push_back(line);
    at = end + 2;
  }
  return lines;
}

}  // namespace

Proxy::Proxy(std::string upstreamHost, int upstreamPort, std::chrono::microseconds rtt,
             std::FILE* log)
    : upstreamHost_(std::move(upstreamHost)),
      upstreamPort_(upstreamPort),
      oneWay_(rtt / 2),
      roundTrip_(rtt),
      log_(log) {}

// Closing a connection writes its log line, so the log must outlive the proxy. Chunks still queued
// are dropped.
Proxy::~Proxy() {
  for (auto& c : connections_) close(*c);
  for (auto& l : listeners_) ::close(l.fd);
}

int Proxy::listen(const std::string& host) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // sin_port stays zero, which makes the kernel pick a free port; localPort() reads it back below.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 64) != 0) {
    ::close(fd);
    throw std::runtime_error(std::string("listen: ") + std::strerror(errno));
  }
  setNonBlocking(fd);
  listeners_.push_back({host, fd, localPort(fd)});
  return listeners_.back().port;
}

double Proxy::sinceStart() const {
  return std::chrono::duration<double, std::milli>(Clock::now() - started_).count();
}

// Takes one client per call. Others still waiting keep the listener readable, so the next poll
// reports it again.
void Proxy::accept(const Listener& listener) {
  const int client = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (client < 0) return;
  const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(upstreamPort_));
  ::inet_pton(AF_INET, upstreamHost_.c_str(), &address.sin_addr);
  // Upstream is on this machine: a blocking connect returns at once.
  if (upstream < 0 ||
      ::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // When upstream refuses, the client sees its connection open and then close; no id is used up
    // and nothing is logged.
    if (upstream >= 0) ::close(upstream);
    ::close(client);
    return;
  }
  // Switched after connect(), which has to finish before the socket is used; from here on a
  // stalled peer must not hold up the loop.
  setNonBlocking(upstream);
  setNoDelay(client);
  setNoDelay(upstream);
  auto c = std::make_unique<Connection>();
  c->id = nextID_++;
  c->host = listener.host;
  c->client = client;
  c->upstream = upstream;
  c->accepted = Clock::now();
  if (log_ != nullptr) {
    // upstreamPort is the proxy's own end of the upstream connection, the peer port the server
    // sees, so the two sides' records can be matched.
    nlohmann::json line = {{"event", "connect"},
                           {"host", c->host},
                           {"conn", c->id},
                           {"upstreamPort", localPort(upstream)},
                           {"ms", sinceStart()}};
    std::fprintf(log_, "%s\n", line.dump().c_str());
    std::fflush(log_);
  }
  connections_.push_back(std::move(c));
}

void Proxy::logRequests(Connection& c, const std::string& data) {
  if (log_ == nullptr) return;
  for (const std::string& request : requestLines(data)) {
    nlohmann::json line = {{"event", "request"},
                           {"host", c.host},
                           {"conn", c.id},
                           {"line", request},
                           {"ms", sinceStart()}};
    std::fprintf(log_, "%s\n", line.dump().c_str());
  }
  std::fflush(log_);
}

// Does one read and queues it. With a 40 ms round trip, client bytes read 1 ms after accept leave
// at 40 and are due at 60; bytes read at 100 are due at 120. Upstream data has no hold, so a reply
// read at 60 is due at 80. Due times never decrease within a pipe, which lets flush() and run()
// look at the front chunk alone.
void Proxy::readInto(Connection& c, int from, Pipe& pipe, Clock::duration hold) {
  std::string buffer(kReadSize, '\0');
  const ssize_t n = ::read(from, buffer.data(), buffer.size());
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  const Clock::time_point now = Clock::now();
  // Bytes sent before the handshake would have completed leave when it has.
  const Clock::time_point leaves = std::max(now, c.accepted + hold);
  // End of stream and a real read error are treated alike. The end gets the same delay as data, so
  // it can't overtake bytes queued before it.
  if (n <= 0) {
    pipe.readEnded = true;
    pipe.endDue = leaves + oneWay_;
    return;
  }
  buffer.resize(static_cast<size_t>(n));
  pipe.bytes += static_cast<size_t>(n);
  // Requests travel from client to upstream, so the other direction is not searched.
  if (&pipe == &c.up) logRequests(c, buffer);
  // Counted before the move below empties the buffer.
  pipe.queuedBytes += buffer.size();
  pipe.chunks.push_back({leaves + oneWay_, std::move(buffer)});
}

void Proxy::flush(Pipe& pipe, int to, Clock::time_point now) {
  while (!pipe.chunks.empty() && pipe.chunks.front().due <= now) {
    std::string& data = pipe.chunks.front().data;
    const ssize_t n = ::send(to, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) return;
      // The far side is gone: drop what it will never read, and stop reading.
      pipe.chunks.clear();
      pipe.queuedBytes = 0;
      // Marking both flags completes this direction: run() stops polling its source, and
      // finished() needs just the other one.
      pipe.readEnded = true;
      pipe.writeShut = true;
      return;
    }
    pipe.queuedBytes -= static_cast<size_t>(n);
    if (static_cast<size_t>(n) < data.size()) {
      // The kernel took part of the chunk. The rest stays in front, already due, so run() asks for
      // POLLOUT.
      data.erase(0, static_cast<size_t>(n));
      return;
    }
    pipe.chunks.pop_front();
  }
  // The end is passed on after the last queued byte, or the tail would be lost. Just the write
  // half is shut, so replies can still flow the other way.
  if (pipe.chunks.empty() && pipe.readEnded && !pipe.writeShut && pipe.endDue <= now) {
    ::shutdown(to, SHUT_WR);
    pipe.writeShut = true;
  }
}

bool Proxy::finished(const Connection& c) const {
  return c.up.writeShut && c.down.writeShut;
}

void Proxy::close(Connection& c) {
  if (c.client < 0) return;
  ::close(c.client);
  ::close(c.upstream);
  // A client of -1 marks the connection closed: a second call returns early, and run() removes it
  // by this sign.
  c.client = c.upstream = -1;
  if (log_ != nullptr) {
    nlohmann::json line = {
        {"event", "close"},          {"host", c.host},    {"conn", c.id}, {"bytesUp", c.up.bytes},
        {"bytesDown", c.down.bytes}, {"ms", sinceStart()}};
    std::fprintf(log_, "%s\n", line.dump().c_str());
    std::fflush(log_);
  }
}

void Proxy::run(const volatile bool& stop) {
  while (!stop) {
    // Rebuilt each round as listeners first, then client and upstream for each connection; the
    // reading code below walks the same order.
    std::vector<pollfd> fds;
    for (const auto& l : listeners_) fds.push_back({l.fd, POLLIN, 0});
    Clock::time_point next = Clock::time_point::max();
    auto consider = [&](const Pipe& p) {
      if (!p.chunks.empty()) next = std::min(next, p.chunks.front().due);
      // The end's time matters once the queue is empty; until then the front chunk decides when to
      // wake.
      if (p.readEnded && !p.writeShut && p.chunks.empty()) next = std::min(next, p.endDue);
    };
    for (const auto& c : connections_) {
      short clientEvents = 0, upstreamEvents = 0;
      if (!c->up.readEnded && c->up.queuedBytes < kMaxQueued) clientEvents |= POLLIN;
      if (!c->down.readEnded && c->down.queuedBytes < kMaxQueued) upstreamEvents |= POLLIN;
      const Clock::time_point now = Clock::now();
      // POLLOUT is requested for due data alone. An idle socket is nearly always writable, so
      // asking earlier would end each poll at once.
      if (!c->up.chunks.empty() && c->up.chunks.front().due <= now) upstreamEvents |= POLLOUT;
      if (!c->down.chunks.empty() && c->down.chunks.front().due <= now) clientEvents |= POLLOUT;
      fds.push_back({c->client, clientEvents, 0});
      fds.push_back({c->upstream, upstreamEvents, 0});
      consider(c->up);
      consider(c->down);
    }
    int timeoutMS = 200;
    if (next != Clock::time_point::max()) {
      // Rounded up: with 0.3 ms left, rounding down would give 0 and spin until the chunk is due.
      // The 200 ms cap bounds how long a stop request can go unnoticed.
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
      timeoutMS = static_cast<int>(std::clamp<long long>(wait.count(), 0, 200));
    }
    // After EINTR the revents are still zero, so the round reads nothing and the loop checks stop
    // again.
    if (::poll(fds.data(), fds.size(), timeoutMS) < 0 && errno != EINTR) break;

    size_t at = 0;
    for (const auto& l : listeners_) {
      if (fds[at++].revents & POLLIN) accept(l);
    }
    const Clock::time_point now = Clock::now();
    // Connections accepted just now were not polled; they come after these.
    const size_t polled = (fds.size() - listeners_.size()) / 2;
    // Hangups and errors are read as well, since read() is what turns them into an end of stream.
    constexpr short readable = POLLIN | POLLHUP | POLLERR;
    for (size_t i = 0; i < polled; ++i) {
      Connection& c = *connections_[i];
      const short clientReady = fds[at++].revents;
      const short upstreamReady = fds[at++].revents;
      if ((clientReady & readable) && !c.up.readEnded) readInto(c, c.client, c.up, roundTrip_);
      if ((upstreamReady & readable) && !c.down.readEnded) readInto(c, c.upstream, c.down, {});
      // Flushed whatever poll reported, because chunks come due by time and not by socket events.
      flush(c.up, c.upstream, now);
      flush(c.down, c.client, now);
      if (finished(c)) close(c);
    }
    // Erased after the loop, so that connection indexes keep matching the poll entries.
    std::erase_if(connections_, [](const auto& c) { return c->client < 0; });
  }
}

}  // namespace delay_proxy
