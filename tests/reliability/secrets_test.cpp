// The session token must never show up where it does not belong: every
// command and flow runs with a known token against the stand-in service, and
// the token may appear only in the token file, in pi-bootstrap's output and
// in the Authorization headers that the service received.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <iostream>

#include <gtest/gtest.h>

#include "base/json.h"
#include "reliability/fault_run.h"
#include "support/scratch_dir.h"

namespace tl::testing {
namespace {

const std::string kToken = "tl-secret-token-7d2f9c41e8b0a6";

// tl-standin on an ephemeral port for the life of the test.
class Standin {
 public:
  explicit Standin(const std::string& scenarioPath) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], 1);
      ::execl(TL_STANDIN, TL_STANDIN, "--port", "0", "--scenario", scenarioPath.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string line;
    char c;
    pollfd p{fds[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos && ::poll(&p, 1, 30000) > 0 &&
           ::read(fds[0], &c, 1) == 1) {
      line += c;
    }
    ::close(fds[0]);
    url_ = line.substr(0, line.find('\n'));
  }
  ~Standin() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& url() const { return url_; }

 private:
  pid_t pid_ = -1;
  std::string url_;
};

std::string curlGet(const std::string& url) {
  auto r = runProcess({"/usr/bin/curl", "-s", url});
  return r.out;
}

void post(const std::string& url, const std::string& body) {
  runProcess({"/usr/bin/curl", "-s", "-X", "POST", "-H", "Content-Type: application/json",
              "--data-binary", body, url});
}

bool equalsAuthorization(std::string name) {
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name == "authorization";
}

TEST(Secrets, TheTokenAppearsOnlyWhereItMust) {
  ScratchDir s;
  const std::string scenario = s.write(
      "scenario.json", R"({"device":{"token":")" + kToken +
                           R"(","approveAfterPolls":1,"intervalSeconds":1},"acceptedTokens":[")" +
                           kToken + R"("]})");
  Standin standin(scenario);
  ASSERT_FALSE(standin.url().empty()) << "the stand-in service did not start";

  // install-pi-runtime goes on from the stand-in to the public mirror.
  const std::map<std::string, std::string> baseEnv = withOutsideRequestsRefused({
      {"HOME", s.file("home")},
      {"PATH", "/usr/bin:/bin"},
      {"TL_AUTH_HOST", standin.url()},
      {"TL_RELAY_HOST", standin.url()},
      {"TL_ACCESS_CHECK_HOST", standin.url()},
      {"TL_LAUNCH_DIAGNOSTICS", "1"},
      {"TL_UPDATE_CHECK_TTL_S", "1"},
      {"ASAN_OPTIONS", "detect_leaks=0"},
  });
  ASSERT_TRUE(makeDirs(s.file("home"), 0700));

  std::vector<std::string> leaks;
  int runs = 0;
  auto look = [&](const std::string& label, const ProcessResult& r,
                  bool stdoutMayHoldToken = false) {
    ++runs;
    if (!stdoutMayHoldToken && r.out.find(kToken) != std::string::npos) {
      leaks.push_back(label + ": standard output");
    }
    if (r.err.find(kToken) != std::string::npos) leaks.push_back(label + ": standard error");
  };
  auto start = [&](std::vector<std::string> args, const std::string& home) {
    args.insert(args.begin(), tlBinary());
    auto env = baseEnv;
    env["HOME"] = home;
    return std::async(std::launch::async,
                      [args, env] { return runProcess(args, ProcessOptions{.env = env}); });
  };
  // The commands after the login run in a home of their own that holds the
  // token as the login writes it.
  auto run = [&](const std::string& label, std::vector<std::string> args,
                 bool stdoutMayHoldToken = false) {
    auto r = start(std::move(args), s.file("home-signed-in")).get();
    look(label, r, stdoutMayHoldToken);
    return r;
  };
  for (const char* home : {"home-again", "home-signed-in"}) {
    ASSERT_TRUE(makeDirs(s.file(std::string(home) + "/.tarnline"), 0700));
    s.write(std::string(home) + "/.tarnline/token", kToken, 0600);
  }

  // Signed out, then the device login writes the token. Each login waits
  // out the service's poll interval, and the other commands run meanwhile:
  // the second login, signed in already, in a home of its own.
  look("status signed out", start({"status"}, s.file("home")).get());
  auto loginJson = start({"login", "--json"}, s.file("home"));
  auto loginAgain = start({"login"}, s.file("home-again"));

  // Signed in: every reporting command, in text and JSON.
  run("status", {"status"});
  run("status --json", {"status", "--json"});
  run("access-request", {"access-request"});
  run("access-request --json", {"access-request", "--json"});
  auto boot = run("pi-bootstrap", {"pi-bootstrap"}, true);
  EXPECT_NE(boot.out.find(kToken), std::string::npos) << "pi-bootstrap must hand Pi the token";
  run("install-pi-runtime", {"install-pi-runtime"});
  run("doctor", {"doctor"});
  run("update", {"update"});
  run("help", {"--help"});
  run("version", {"--version"});

  const auto login = loginJson.get();
  look("login --json", login);
  look("login again (text)", loginAgain.get());
  ASSERT_EQ(s.read("home/.tarnline/token"), kToken) << login.err;

  // The service rejects the token: the error texts still never quote it.
  post(standin.url() + "/standin/scenario", R"({"acceptedTokens":["someone-else"]})");
  run("status rejected", {"status"});
  run("status --json rejected", {"status", "--json"});
  run("access-request rejected", {"access-request"});
  run("pi-bootstrap rejected", {"pi-bootstrap"}, true);
  run("doctor rejected", {"doctor"});

  // A damaged token file (a line break inside) is refused without quoting it.
  s.write("home-signed-in/.tarnline/token", kToken + "\r\nX-Injected: 1", 0600);
  run("status damaged", {"status"});
  run("access-request damaged", {"access-request"});
  run("logout damaged", {"logout"});

  // Logout revokes the session and removes the file.
  s.write("home-signed-in/.tarnline/token", kToken, 0600);
  run("logout", {"logout"});

  // What the service received: the token only in Authorization headers.
  auto log = parseSingleJsonValue(curlGet(standin.url() + "/standin/log"));
  ASSERT_TRUE(log && log->is_array());
  int authorized = 0;
  for (const auto& request : *log) {
    const std::string where = request.value("method", "") + " " + request.value("path", "");
    if (request.value("path", "").find(kToken) != std::string::npos)
      leaks.push_back(where + ": path");
    if (request.value("body", "").find(kToken) != std::string::npos)
      leaks.push_back(where + ": body");
    for (const auto& [name, value] : request["headers"].items()) {
      const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
      if (text.find(kToken) == std::string::npos) continue;
      if (equalsAuthorization(name)) {
        ++authorized;
      } else {
        leaks.push_back(where + ": header " + name);
      }
    }
  }
  std::string report;
  for (const auto& l : leaks) report += "  " + l + "\n";
  std::cout << "secrets: token found in " << leaks.size() << " places it must not be (" << runs
            << " runs, " << log->size() << " requests, " << authorized
            << " Authorization headers)\n";
  EXPECT_TRUE(leaks.empty()) << report;
  EXPECT_GT(authorized, 3);
}

}  // namespace
}  // namespace tl::testing
