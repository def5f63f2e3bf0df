#include "cli/entry.h"

#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "base/http_connections.h"
#include "base/version.h"
#include "cli/command.h"
#include "cli/uncaught_exceptions.h"
#include "cli/welcome_gate.h"
#include "config/config.h"
#include "config/launcher_home_trust.h"

namespace tl::cli {

namespace {

bool rawModeRequested(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (arg == "--raw") return true;
    if (arg == "--") return false;
  }
  return false;
}

}  // namespace

bool isStdinTTY() {
  return ::isatty(STDIN_FILENO) == 1;
}

int runEntry(int argc, char** argv) {
  // Nothing may run before the version answer: no configuration, no files.
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--version" || arg == "-v") {
      std::fwrite("tl ", 1, 3, stdout);
      std::fwrite(Version.data(), 1, Version.size(), stdout);
      std::fputc('\n', stdout);
      return 0;
    }
  }
  endOnUncaughtExceptions();
  try {
    std::vector<std::string> args(argv + 1, argv + argc);
    // The one place where settings are read; every command gets them from here.
    config::Config config = config::resolveConfigFromEnvironment();
    // The process's connections, kept between its requests: every client of
    // the command is made from these settings, and background tasks that
    // outlive the command keep them alive.
    config.system.http.connections = std::make_shared<HttpConnections>();
    // Before anything reads the token or runs what the launcher home holds.
    if (const auto& layout = config.launcher.asGiven) {
      if (auto trusted = config::requireUsersLauncherHome(*layout); !trusted) {
        return handleCommandError(trusted);
      }
    }
    // A sub-command goes straight to the parser, bypassing the welcome gate.
    if ((!args.empty() && isSubCommand(args.front())) || rawModeRequested(args)) {
      return handleCommandError(runCommandLine(args, config));
    }
    runWelcomeGate(args, config);
  } catch (...) {
    reportUncaughtException(std::current_exception());
    return 1;
  }
}

}  // namespace tl::cli
