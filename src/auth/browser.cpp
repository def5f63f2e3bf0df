#include "auth/browser.h"

#include <fmt/format.h>

#include "base/platform.h"
#include "base/process.h"

namespace tl::auth {

namespace {

constexpr std::chrono::milliseconds kOpenerWait{5000};

void writeFallback(const std::string& url, const TextSink& w) {
  // Best effort: there is nowhere else to report a failed write.
  std::ignore = w(fmt::format("\n  Profile: {}\n", url));
}

}  // namespace

std::optional<std::vector<std::string>> browserCommandFor(std::string_view goos) {
  if (goos == "darwin") return std::vector<std::string>{"open"};
  if (goos == "linux") return std::vector<std::string>{"xdg-open"};
  if (goos == "windows") return std::vector<std::string>{"cmd", "/c", "start"};
  return std::nullopt;
}

void openURLWithCommand(const std::vector<std::string>& command, const std::string& url,
                        const std::string& searchPath, const TextSink& w) {
  if (command.empty()) {
    writeFallback(url, w);
    return;
  }
  ProcessSpec spec{.program = command.front(),
                   .args = {command.begin() + 1, command.end()},
                   .searchPath = searchPath};
  spec.args.push_back(url);
  // Some openers stay until the browser they started is closed; past this
  // bound the browser is taken to be open and the caller goes on.
  auto exit = runQuietlyWithin(spec, kOpenerWait);
  if (!exit || (*exit && (*exit)->code != 0)) writeFallback(url, w);
}

void openURLWithGOOS(std::string_view goos, const std::string& url, const std::string& searchPath,
                     const TextSink& w) {
  auto command = browserCommandFor(goos);
  if (!command) {
    writeFallback(url, w);
    return;
  }
  openURLWithCommand(*command, url, searchPath, w);
}

void openURL(const std::string& url, const std::string& searchPath, const TextSink& w) {
  openURLWithGOOS(platform::goos(), url, searchPath, w);
}

}  // namespace tl::auth
