#include <cstdio>
#include <deque>
#include <memory>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "base/private_folder.h"
#include "base/style.h"
#include "base/text.h"
#include "cli/command.h"
#include "cli/help.h"

namespace tl::cli {

namespace {

// One command as bound to the parser: its spec, the values the parser fills,
// and the parser node.
struct BoundCommand {
  CommandSpec spec{};
  Invocation invocation{};
  bool help = false;
  // Not owned: the root's node is a local of Execute, and that node owns the others.
  CLI::App* app = nullptr;
};

void bindFlags(BoundCommand& bound, const std::vector<FlagSpec>& flags) {
  for (const auto& flag : flags) {
    if (flag.type == FlagType::Bool) {
      // The parser keeps a reference to the map's value. std::map does not move its values when
      // more are added, so it stays valid; the entry is created here as false.
      bound.app->add_flag("--" + flag.name, bound.invocation.bools[flag.name], flag.description);
    } else {
      bound.app->add_option("--" + flag.name, bound.invocation.texts[flag.name], flag.description);
    }
  }
}

void bind(BoundCommand& bound, CLI::App* app, bool isRoot) {
  bound.app = app;
  // Removes CLI11's own help flag, which would end the parse with CLI11's page. The plain flag
  // below only sets a bool, and runBound then prints ours.
  app->set_help_flag();
  app->add_flag("-h,--help", bound.help);
  bindFlags(bound, bound.spec.flags);
  bindFlags(bound, persistentFlags());
  // Collects leftover words for every command, so that runBound can reject, drop or pass them on
  // by the spec. The empty group hides the option.
  app->add_option("args", bound.invocation.args)->group("");
  if (!isRoot) app->group(bound.spec.hidden ? "" : "Commands");
}

Result<void> runBound(BoundCommand& bound, const std::vector<CommandSpec>& children, bool isRoot,
                      const std::string& path) {
  // Help comes before the checks, so "tl desktop-session --help" works without its required flags.
  if (bound.help) {
    std::fputs(renderHelp(bound.spec, children, isRoot,
                          colorModeFor(stdout, bound.invocation.config.system.terminal))
                   .c_str(),
               stdout);
    return {};
  }
  std::vector<std::string> missing;
  for (const auto& flag : bound.spec.flags) {
    // An empty value counts as missing, as text() gives an empty string for both.
    if (flag.required && bound.invocation.text(flag.name).empty())
      missing.push_back(quote(flag.name));
  }
  if (!missing.empty()) {
    std::string names;
    for (size_t i = 0; i < missing.size(); ++i) names += (i ? ", " : "") + missing[i];
    return fail(fmt::format("required flag(s) {} not set", names));
  }
  if (bound.spec.positionals == Positionals::None && !bound.invocation.args.empty()) {
    return fail(fmt::format("unknown command {} for {}", quote(bound.invocation.args.front()),
                            quote(path)));
  }
  if (bound.spec.positionals == Positionals::Ignored) bound.invocation.args.clear();
  if (!bound.spec.action) return {};
  return bound.spec.action(bound.invocation);
}

}  // namespace

Result<void> runCommandLine(const std::vector<std::string>& args, const config::Config& config,
                            const launch::LaunchContext* launch) {
  std::vector<CommandSpec> children = subCommands();
  BoundCommand root{.spec = rootCommand()};
  CLI::App app{"", "tl"};
  app.allow_windows_style_options(false);
  app.require_subcommand(0, 1);
  bind(root, &app, true);

  // Stable addresses: the parser keeps pointers into these.
  std::deque<BoundCommand> boundChildren;
  for (const auto& child : children) {
    BoundCommand& bound = boundChildren.emplace_back(BoundCommand{.spec = child});
    bind(bound, app.add_subcommand(child.name, child.shortDescription), false);
  }
  std::vector<std::string> helpTopic;
  CLI::App* helpCommand = app.add_subcommand("help", "Help about any command");
  helpCommand->add_option("command", helpTopic);

  root.invocation.config = config;
  root.invocation.launch = launch;
  for (auto& bound : boundChildren) bound.invocation.config = config;

  try {
    // CLI11's vector form takes the arguments last first (it pops them off
    // the back), so the order on the command line is reversed here.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    return fail(e.what());
  }

  if (helpCommand->parsed()) {
    for (const auto& bound : boundChildren) {
      if (!helpTopic.empty() && bound.spec.name == helpTopic.front()) {
        std::fputs(
            renderHelp(bound.spec, {}, false, colorModeFor(stdout, config.system.terminal)).c_str(),
            stdout);
        return {};
      }
    }
    if (!helpTopic.empty()) {
      return fail(fmt::format("unknown help topic {}", quote(helpTopic.front())));
    }
    std::fputs(
        renderHelp(root.spec, children, true, colorModeFor(stdout, config.system.terminal)).c_str(),
        stdout);
    return {};
  }
  for (auto& bound : boundChildren) {
    if (bound.app->parsed()) return runBound(bound, {}, false, "tl " + bound.spec.name);
  }
  return runBound(root, children, true, "tl");
}

namespace {

struct RefusalPayload : ErrorPayload {};

}  // namespace

Error refusalError(const Error& refusal) {
  return Error::wrapped(refusal.message(), refusal, std::make_shared<RefusalPayload>());
}

int handleCommandError(const Result<void>& result) {
  if (result) return 0;
  const Error& err = result.error();
  if (err.own<RefusalPayload>() != nullptr) {
    std::fprintf(stderr, "%s\n", safeForTerminal(err.message(), LineFeeds::Keep).c_str());
    return 1;
  }
  // A folder someone else could change is refused in one line of its own,
  // however deep the refusal came from. The path may hold a name another
  // user chose: shown, never executed.
  if (const auto* untrusted = err.find<UntrustedPathPayload>()) {
    std::fprintf(stderr, "tl: %s\n", safeForTerminal(untrusted->refusal).c_str());
    return 1;
  }
  // An error may quote what a service answered: shown, never executed.
  std::fprintf(stderr, "Error: %s\n", safeForTerminal(err.message(), LineFeeds::Keep).c_str());
  // Only the error value itself decides, not an error wrapped inside it.
  if (const auto* exit = err.own<ExitCodePayload>(); exit && exit->code >= 0) return exit->code;
  return 1;
}

}  // namespace tl::cli
