/*
 * Builds help pages as text and leaves printing to the caller. renderHelp joins the description,
 * usage and flag table, and for the root also the examples and the command list. Flags and names
 * come from the same specs the parser binds, but the root's long text and examples are written by
 * hand here and must be kept in step with the command table.
 */
#include "cli/help.h"

#include <algorithm>

#include <fmt/format.h>

namespace tl::cli {

namespace {

// The root command's long help text; "tarnline" is drawn in the brand style.
std::string rootHelpText(ColorMode mode) {
  return render(brandStyle, "tarnline", mode) +
         "\n"
         "\n"
         "tl launches Pi with your tarnline subscription authentication.\n"
         "Running \"tl\" starts the Pi console; Pi owns model selection.\n"
         "\n"
         "Sub-commands:\n"
         "  login    Authenticate interactively or with device flow\n"
         "  logout   Wipe cached credentials\n"
         "  status   Show current auth / relay / version status\n"
         "  update           Fetch the latest tl release and swap the binary\n"
         "  desktop-session  Launch a caller-supplied private Node/Pi runtime\n"
         "\n"
         "Non-interactive mode (--non-interactive, or automatically when stdin is not a\n"
         "TTY) never opens a prompt: tl prints guidance and picks safe defaults so it\n"
         "never hangs in scripts, daemons, or CI.\n"
         "\n"
         "Run \"tl <command> --help\" for sub-command details.";
}

// The last line has no line break, since renderHelp adds it.
std::string rootExamples() {
  return "  # Launch the Pi console\n"
         "  tl\n"
         "\n"
         "  # Skip title screen and hand the terminal to the managed Pi session\n"
         "  tl --raw\n"
         "\n"
         "  # Never prompt; fail fast / print guidance instead of blocking (scripts, CI)\n"
         "  tl --non-interactive doctor\n"
         "\n"
         "  # Print TL's version\n"
         "  tl --version";
}

}  // namespace

// The parser binds these to the root and to each sub-command, so a command's own flags must not
// reuse these names. runEntry answers --version before the parser runs.
std::vector<FlagSpec> persistentFlags() {
  return {
      {"version", "Print version and exit"},
      {"non-interactive",
       "Never prompt; print guidance and pick safe defaults (also implied when stdin is not a "
       "TTY)"},
  };
}

namespace {

// Six spaces match the width of "  -h, ", so the long names line up under "--help".
std::string flagColumn(const FlagSpec& flag) {
  std::string column = "      --" + flag.name;
  if (flag.type == FlagType::Text) column += " string";
  return column;
}

// `help_for` names the command of the "-h, --help" row; empty means no such row.
void appendFlags(std::string& out, const std::vector<FlagSpec>& flags, const std::string& helpFor) {
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& flag : flags) rows.emplace_back(flagColumn(flag), flag.description);
  std::sort(rows.begin(), rows.end());
  // Added after the sort to stay on top: a space sorts before "-", so sorting would put this row
  // below the others.
  if (!helpFor.empty()) rows.insert(rows.begin(), {"  -h, --help", "help for " + helpFor});
  size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.first.size());
  for (const auto& [left, right] : rows) {
    // The inner braces take the width from the arguments. In the root's table the longest entry, "
    // --non-interactive", has 23 characters, so with the three spaces the descriptions start after
    // 26.
    out += fmt::format("{:<{}}   {}\n", left, width, right);
  }
}

}  // namespace

std::string renderHelp(const CommandSpec& command, const std::vector<CommandSpec>& children,
                       bool isRoot, ColorMode mode) {
  std::string out;
  if (isRoot) {
    out += rootHelpText(mode);
  } else {
    out += command.longDescription.empty() ? command.shortDescription : command.longDescription;
  }
  // The first break ends the description, the second leaves a blank line.
  out += "\n\nUsage:\n";
  if (isRoot) {
    out += "  tl [flags]\n  tl [command]\n";
  } else {
    out += "  tl " + (command.usage.empty() ? command.name + " [flags]" : command.usage) + "\n";
  }
  if (isRoot) {
    out += "\nExamples:\n" + rootExamples() + "\n";
    std::vector<std::pair<std::string, std::string>> listed;
    for (const auto& child : children) {
      if (!child.hidden) listed.emplace_back(child.name, child.shortDescription);
    }
    // "help" has no spec, as the parser adds it itself, so it is put in by hand before sorting.
    listed.emplace_back("help", "Help about any command");
    std::sort(listed.begin(), listed.end());
    size_t width = 0;
    for (const auto& row : listed) width = std::max(width, row.first.size());
    out += "\nAvailable Commands:\n";
    for (const auto& [name, text] : listed) out += fmt::format("  {:<{}}  {}\n", name, width, text);
  }
  out += "\nFlags:\n";
  std::vector<FlagSpec> flags = command.flags;
  if (isRoot) {
    // The root's page mixes the global flags into its one table; a sub-command's page gives them a
    // section of their own.
    for (auto& f : persistentFlags()) flags.push_back(f);
    appendFlags(out, flags, "tl");
  } else {
    appendFlags(out, flags, command.name);
    out += "\nGlobal Flags:\n";
    // The empty name leaves out a second "-h, --help" row.
    appendFlags(out, persistentFlags(), "");
  }
  if (isRoot) out += "\nUse \"tl [command] --help\" for more information about a command.\n";
  return out;
}

}  // namespace tl::cli
