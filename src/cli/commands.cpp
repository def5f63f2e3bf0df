#include "cli/command.h"
#include "cli/command_actions.h"
#include "cli/spawn_action.h"
#include "config/launcher_layout.h"

namespace tl::cli {

namespace {

// The longer help texts, shown by "tl <command> --help".
constexpr const char* accessRequestHelp =
    "Ask an operator for access, or read the state of the ask already filed.\n\n"
    "Without --ask the state is only read, and reading never creates a request: a\n"
    "desktop that polls the refusal screen must not fill the operator's queue by\n"
    "watching. With --ask the request is filed; pressing the button twice is one ask,\n"
    "and the second answer carries the first submission time.\n\n"
    "An access request is a question, never a grant: it hands out no subscription,\n"
    "no budget and no expiry — those stay an operator path.";
std::string loginHelp() {
  return "Authenticate through the central Tarn Identity device flow.\n\n"
         "TL opens the central identity login, displays the device approval URL and code,\n"
         "and polls at the server-prescribed cadence. Credentials are atomically written\n"
         "to " +
         std::string(config::shownTokenFile()) + " with mode 0600.";
}
std::string logoutHelp() {
  return "Remove " + std::string(config::shownTokenFile()) +
         " and the cached relay CA certificate.";
}
constexpr const char* updateHelp =
    "Check GitHub Releases for a newer version of tl.\n"
    "If a newer version is found, download it and atomically replace the current binary.\n"
    "\n"
    "Self-update uses a single-launch model (no banner + restart dance).";
constexpr const char* askFlagHelp =
    "file the request; without this the state is only read and nothing is created";
constexpr const char* stateJsonHelp =
    "emit the state as a single JSON object instead of a sentence (for callers with "
    "no terminal, e.g. the desktop app)";
constexpr const char* loginJsonHelp =
    "emit device-flow progress as JSON lines instead of the interactive prompt (for callers with "
    "no terminal, e.g. the desktop app)";
constexpr const char* statusJsonHelp =
    "emit auth state as a single JSON object instead of the human-readable status (for callers "
    "with no terminal, e.g. the desktop app)";
constexpr const char* desktopSessionUsage =
    "desktop-session --node <absolute-node> --pi-entry <absolute-cli.js> -- <pi-args...>";
const FlagSpec nodeFlag{"node", "absolute path to the package-owned Node executable",
                        FlagType::Text, true};
const FlagSpec piEntryFlag{"pi-entry", "absolute path to the package-owned Pi CLI entrypoint",
                           FlagType::Text, true};

}  // namespace

// Registration order; help lists them sorted by name. Hidden commands are run
// by the installer, a freshly updated binary and Pi's managed extension.
std::vector<CommandSpec> subCommands() {
  using enum Positionals;
  // clang-format off
  return {
      {.name = "access-request", .shortDescription = "Ask an operator for access, or read the state of the ask already filed",
       .longDescription = accessRequestHelp, .flags = {{"ask", askFlagHelp}, {"json", stateJsonHelp}}, .positionals = None,
       .action = runAccessRequest},
      {.name = "desktop-session", .usage = desktopSessionUsage, .shortDescription = "Launch a private Pi runtime",
       .flags = {nodeFlag, piEntryFlag}, .positionals = Any, .action = runDesktopSession},
      {.name = "doctor", .shortDescription = "Check TL and Pi setup", .action = runDoctor},
      {.name = "login", .shortDescription = "Authenticate through Tarn Identity device authorization",
       .longDescription = loginHelp(), .flags = {{"json", loginJsonHelp}}, .action = runLogin},
      {.name = "logout", .shortDescription = "Wipe cached credentials",
       .longDescription = logoutHelp(), .action = runLogout},
      {.name = "pi-bootstrap", .shortDescription = "Return transient subscription transport data to the managed Pi extension",
       .positionals = None, .hidden = true, .action = runPiBootstrap},
      {.name = "install-pi-runtime", .shortDescription = "Put the pinned Pi runtime in place if it is missing",
       .positionals = None, .hidden = true, .action = runInstallPiRuntime},
      {.name = "status", .shortDescription = "Show subscription, relay, and version status",
       .longDescription = "Verify the current tarnline subscription and show relay and version status.",
       .flags = {{"json", statusJsonHelp}}, .action = runStatus},
      {.name = "update", .shortDescription = "Fetch the latest tl release and swap the binary",
       .longDescription = updateHelp, .action = runUpdate},
  };
  // clang-format on
}

// The long description stays empty because renderHelp writes the root's text itself. With
// Positionals::None a leftover word is an error: "foo" is reported as an unknown command for "tl".
CommandSpec rootCommand() {
  return {.name = "tl",
          .usage = "tl [flags]",
          .shortDescription = "tarnline — subscription console for Pi",
          .flags = {{"raw", "Skip title screen; pass tty straight to Pi (for tmux/daemon use)"}},
          .positionals = Positionals::None,
          .action = runSpawn};
}

// The match is exact and case-sensitive. "help" is added by the parser and is not in the table, so
// it gives false here and runEntry sends "tl help" to the welcome gate.
bool isSubCommand(std::string_view name) {
  for (const CommandSpec& command : subCommands()) {
    if (command.name == name) return true;
  }
  return false;
}

}  // namespace tl::cli
