/*
 * Serves HTTPS on a single thread that polls two descriptors: a pipe, and either the listener or
 * the one open connection. The test's thread talks to it by setting a flag under mutex_ and then
 * writing a byte to the pipe, which ends the poll so that the loop looks at the flags again.
 * closeIdleConnection then blocks on changed_ until the loop has closed a connection.
 */
#include "support/idle_closing_tls_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>

#include "support/test_certificates.h"

namespace tl::testing {

namespace {

using SslContext = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;
using Ssl = std::unique_ptr<SSL, decltype(&SSL_free)>;

SslContext serverContext() {
  SslContext context(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  const auto& certs = testCertificates();
  if (!context || SSL_CTX_use_certificate_chain_file(context.get(), certs.certFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context.get(), certs.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    throw std::runtime_error("the idle-closing server has no certificate");
  }
  return context;
}

// Two requests with the same client port came over the same connection; -1 stands for a port that
// could not be read.
int peerPort(int fd) {
  sockaddr_in peer{};
  socklen_t size = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) return -1;
  return ntohs(peer.sin_port);
}

// The value of the X-Case header of a request's head, or empty.
std::string caseOf(const std::string& head) {
  // The leading line break ties the match to the start of a header line; the comparison is
  // case-sensitive.
  const std::string name = "\r\nX-Case:";
  const size_t at = head.find(name);
  if (at == std::string::npos) return {};
  size_t start = at + name.size();
  while (start < head.size() && head[start] == ' ') ++start;
  return head.substr(start, head.find("\r\n", start) - start);
}

}  // namespace

IdleClosingTlsServer::IdleClosingTlsServer() : listener_(listenOnLoopback()) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
  wakeRead_ = UniqueFd(pipeFds[0]);
  wakeWrite_ = UniqueFd(pipeFds[1]);
  // Started last, because serve polls the pipe and the listener from its first pass.
  thread_ = std::thread([this] { serve(); });
}

IdleClosingTlsServer::~IdleClosingTlsServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake();
  thread_.join();
}

std::vector<int> IdleClosingTlsServer::requestPorts() {
  std::lock_guard lock(mutex_);
  return ports_;
}

void IdleClosingTlsServer::closeIdleConnection() {
  std::unique_lock lock(mutex_);
  closeWanted_ = true;
  // The serving thread needs this mutex to see the flag. The request stays pending until a
  // connection is idle, so without one this call keeps waiting.
  lock.unlock();
  wake();
  lock.lock();
  changed_.wait(lock, [this] { return !closeWanted_; });
}

void IdleClosingTlsServer::wake() {
  std::ignore = ::write(wakeWrite_.get(), "x", 1);
}

void IdleClosingTlsServer::serve() {
  SslContext context = serverContext();
  Ssl ssl(nullptr, SSL_free);
  UniqueFd connection;
  std::string head;
  auto endConnection = [&](bool closeNotify) {
    // close_notify travels over the socket, so it is sent before the SSL object and then the
    // descriptor go. Clearing head keeps a half-read request out of the next connection.
    if (closeNotify) SSL_shutdown(ssl.get());
    ssl.reset();
    connection = UniqueFd();
    head.clear();
  };
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
      // An empty head means no request is partly read. Otherwise closeWanted_ stays set and is
      // looked at again on a later pass, after the answer.
      if (closeWanted_ && ssl && head.empty()) {
        endConnection(true);
        closeWanted_ = false;
        changed_.notify_all();
      }
    }
    pollfd fds[2] = {{wakeRead_.get(), POLLIN, 0},
                     {ssl ? connection.get() : listener_.fd.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) <= 0) continue;
    if (fds[0].revents != 0) {
      char drained[64];
      // One read may swallow the bytes of several wakes; nothing is lost, since the flags carry
      // the message.
      std::ignore = ::read(wakeRead_.get(), drained, sizeof drained);
      continue;
    }
    if (!ssl) {
      connection = UniqueFd(::accept4(listener_.fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!connection.valid()) continue;
      ssl.reset(SSL_new(context.get()));
      SSL_set_fd(ssl.get(), connection.get());
      if (SSL_accept(ssl.get()) != 1) endConnection(false);
      continue;
    }
    char buffer[4096];
    const int n = SSL_read(ssl.get(), buffer, sizeof buffer);
    if (n <= 0) {
      endConnection(false);
      continue;
    }
    head.append(buffer, static_cast<size_t>(n));
    const size_t end = head.find("\r\n\r\n");
    if (end == std::string::npos) continue;
    // The end + 2 keeps the line break of the last header, which caseOf looks for as the end of
    // the value.
    const std::string body = "ok " + caseOf(head.substr(0, end + 2));
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n" + body;
    {
      std::lock_guard lock(mutex_);
      // Recorded before the answer is written, so a client that has its answer finds its port in
      // requestPorts().
      ports_.push_back(peerPort(connection.get()));
    }
    head.clear();
    if (SSL_write(ssl.get(), answer.data(), static_cast<int>(answer.size())) <= 0)
      endConnection(false);
  }
  if (ssl) endConnection(true);
}

}  // namespace tl::testing
