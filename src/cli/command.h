// The command tree is declared as data: one CommandSpec per command, in the
// one table of commands.cpp; each action lives in its command's own file.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/config.h"
#include "launch/launch_context.h"

namespace tl::cli {

enum class FlagType { Bool, Text };

struct FlagSpec {
  std::string name{};
  std::string description{};
  FlagType type = FlagType::Bool;
  bool required = false;
};

enum class Positionals {
  None,     // any positional argument is an error
  Ignored,  // accepted and dropped
  Any,      // handed to the action
};

// What the parser found for one run of a command.
struct Invocation {
  std::map<std::string, bool> bools{};
  std::map<std::string, std::string> texts{};
  std::vector<std::string> args{};
  // The settings, resolved once when the process started.
  config::Config config{};
  // The launch the welcome gate started, for the root command's action;
  // none when the parser was reached directly.
  const launch::LaunchContext* launch = nullptr;

  bool flag(const std::string& name) const {
    auto it = bools.find(name);
    return it != bools.end() && it->second;
  }
  std::string text(const std::string& name) const {
    auto it = texts.find(name);
    return it == texts.end() ? std::string() : it->second;
  }
};

using Action = std::function<Result<void>(const Invocation&)>;

struct CommandSpec {
  std::string name{};
  std::string usage{};  // empty: "<name> [flags]"
  std::string shortDescription{};
  std::string longDescription{};
  std::vector<FlagSpec> flags{};
  Positionals positionals = Positionals::Ignored;
  bool hidden = false;
  Action action{};
};

// The sub-commands in registration order.
std::vector<CommandSpec> subCommands();
// Whether `name` names a sub-command (hidden ones included).
bool isSubCommand(std::string_view name);
// The root command: its flags, help texts and the launch action.
CommandSpec rootCommand();

// Runs the parser over the arguments (after the program name) and the
// command that they name under `config`, handing it `launch` when the welcome
// gate started one; returns that command's error.
[[nodiscard]] Result<void> runCommandLine(const std::vector<std::string>& args,
                                          const config::Config& config,
                                          const launch::LaunchContext* launch = nullptr);
// Prints "Error: ..." for a failed command and gives the exit status.
int handleCommandError(const Result<void>& result);
// A refusal that says all there is (a launch the service turned away):
// handleCommandError prints its message alone, without "Error: ", and gives
// status 1.
Error refusalError(const Error& refusal);

}  // namespace tl::cli
