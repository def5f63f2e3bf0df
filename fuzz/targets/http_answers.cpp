// The HTTP client's handling of what a server sends back: status lines,
// headers, interim answers and redirects, through libcurl and the client's
// own callbacks. Every request goes to a proxy on 127.0.0.1 that this
// target runs (all_proxy), so no name is ever looked up and nothing leaves
// the machine whatever a Location says; the proxy answers each request with
// the next answer of the input and closes the connection, and it sees the
// absolute URL of every request, which is what the properties are about:
//   - a request goes out only to the origin it was made for (both policies,
//     since the request is plain http);
//   - a redirected POST goes on as a POST with its whole body;
//   - a refused redirect names a place of another origin;
//   - no more requests than the first and ten redirects.
// Input: the first byte picks the policy (bit 0) and the method (bit 1);
// the rest is the answers in order, separated by a line "#next".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/curl_handle_pool.h"
#include "base/http.h"
#include "fuzz_input.h"

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kOrigin = "http://tl-fuzz.test:8080";
constexpr std::string_view kSeparator = "\n#next\n";
constexpr std::string_view kBody = "{\"device_code\":\"fuzz\"}";
// What the proxy sends once the input's answers are used up.
constexpr std::string_view kLastAnswer = "HTTP/1.1 204 No Content\r\n\r\n";

struct Seen {
  std::string method;
  std::string target;  // as in the request line: absolute for a proxy
  std::string body;
};

class Proxy {
 public:
  static Proxy& process() {
    static Proxy& proxy = *new Proxy();
    return proxy;
  }

  int port() const { return port_; }

  void expect(std::vector<std::string> answers) {
    std::lock_guard lock(mutex_);
    answers_ = std::move(answers);
    next_ = 0;
    seen_.clear();
  }
  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  Proxy() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      tl::fuzz::broken("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    std::thread([this] { serve(); }).detach();
  }

  static size_t contentLength(std::string_view head) {
    std::string lowered(head);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const size_t at = lowered.find("\ncontent-length:");
    if (at == std::string::npos) return 0;
    return std::strtoul(lowered.c_str() + at + 16, nullptr, 10);
  }

  // One request per connection: its head and body, then the next answer,
  // then the end of the connection.
  void serve() {
    for (;;) {
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      const timeval wait{.tv_sec = 2, .tv_usec = 0};
      ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
      std::string request;
      char buffer[4096];
      size_t headEnd = std::string::npos;
      size_t wanted = 0;
      for (;;) {
        if (headEnd != std::string::npos && request.size() >= headEnd + 4 + wanted) break;
        const ssize_t n = ::read(connection, buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
        if (headEnd == std::string::npos) {
          headEnd = request.find("\r\n\r\n");
          if (headEnd != std::string::npos) wanted = contentLength(request.substr(0, headEnd));
        }
      }
      if (headEnd != std::string::npos) {
        const std::string line = request.substr(0, request.find("\r\n"));
        const size_t space = line.find(' ');
        const size_t second = line.find(' ', space + 1);
        std::string answer(kLastAnswer);
        {
          std::lock_guard lock(mutex_);
          seen_.push_back({.method = line.substr(0, space),
                           .target = line.substr(space + 1, second - space - 1),
                           .body = request.substr(headEnd + 4)});
          if (next_ < answers_.size()) answer = answers_[next_++];
        }
        for (size_t sent = 0; sent < answer.size();) {
          const ssize_t n =
              ::send(connection, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
          if (n <= 0) break;
          sent += static_cast<size_t>(n);
        }
      }
      ::shutdown(connection, SHUT_RDWR);
      ::close(connection);
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::vector<std::string> answers_;
  size_t next_ = 0;
  std::vector<Seen> seen_;
};

// Every request, redirects included, to the proxy: set before the first
// request, read by libcurl at each one.
void useProxy() {
  static const bool done = [] {
    const std::string proxy = "http://127.0.0.1:" + std::to_string(Proxy::process().port());
    for (const char* name : {"no_proxy", "NO_PROXY", "https_proxy", "HTTPS_PROXY", "ALL_PROXY"})
      ::unsetenv(name);
    ::setenv("http_proxy", proxy.c_str(), 1);
    ::setenv("all_proxy", proxy.c_str(), 1);
    return true;
  }();
  (void)done;
}

std::vector<std::string> answersOf(std::string_view in) {
  std::vector<std::string> answers;
  while (answers.size() < 12) {
    const size_t at = in.find(kSeparator);
    answers.emplace_back(in.substr(0, at));
    if (at == std::string_view::npos) break;
    in.remove_prefix(at + kSeparator.size());
  }
  return answers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  useProxy();
  const auto policy =
      (data[0] & 1) != 0 ? tl::RedirectPolicy::HttpsAnywhere : tl::RedirectPolicy::SameOrigin;
  const bool post = (data[0] & 2) != 0;
  Proxy& proxy = Proxy::process();
  proxy.expect(answersOf(tl::fuzz::text(data + 1, size - 1)));

  const std::string url = std::string(kOrigin) + "/v1/start";
  tl::HttpRequest request{.method = post ? "POST" : "GET",
                          .url = url,
                          .headers = {{"Authorization", "Bearer fuzz-token"}},
                          .body = std::nullopt,
                          .redirects = policy};
  if (post) request.body = std::string(kBody);
  const tl::HttpClient client =
      tl::HttpClient({}, 5s).withResponseHeaderTimeout(std::chrono::milliseconds(3000));
  // The client's connections are its own: each input starts with none.
  auto response = client.send(request, 4096);

  const std::string origin = tl::urlOrigin(url);
  const auto seen = proxy.seen();
  if (seen.size() > 11) tl::fuzz::broken("more requests than ten redirects allow");
  for (const Seen& s : seen) {
    if (tl::urlOrigin(s.target) != origin) tl::fuzz::broken("a request went to another origin");
    if (post && (s.method != "POST" || s.body != kBody))
      tl::fuzz::broken("a redirected POST lost its method or body");
  }
  if (!response) {
    if (const auto* refused = response.error().find<tl::RedirectRefusedPayload>();
        refused != nullptr && tl::urlOrigin(refused->location) == origin) {
      tl::fuzz::broken("a redirect to the request's own origin was refused");
    }
  }
  return 0;
}
