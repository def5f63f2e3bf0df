/*
 * Checks a desktop request without changing anything, stopping at the first problem with a message
 * that names it. Arguments are walked against a fixed table of flags, and each runtime path is
 * tested for form first and then on disk.
 */
#include "launch/desktop_validation.h"

#include <sys/stat.h>

#include <array>

#include "base/files.h"
#include "base/text.h"

namespace tl::launch {

namespace {

struct DesktopPiArg {
  std::string_view name;
  bool takesValue;
};

// Anything absent from this table is refused. A flag that takes a value must say true here, or its
// value would be looked up as a flag itself.
constexpr std::array<DesktopPiArg, 10> desktopPiArgs = {{
    {"--continue", false},
    {"-c", false},
    {"--resume", false},
    {"-r", false},
    {"--session", true},
    {"--session-id", true},
    {"--fork", true},
    {"--no-session", false},
    {"--name", true},
    {"-n", true},
}};

const DesktopPiArg* findDesktopPiArg(std::string_view name) {
  for (const auto& arg : desktopPiArgs) {
    if (arg.name == name) return &arg;
  }
  return nullptr;
}

}  // namespace

Result<void> validateDesktopPiArgs(const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    size_t eq = arg.find('=');
    // Without "=" the whole argument is the name. "--session=abc" is found as "--session" and then
    // refused for its inline value.
    std::string name = arg.substr(0, eq);
    const DesktopPiArg* known = findDesktopPiArg(name);
    if (known == nullptr) {
      return fail("Pi argument " + quote(name) +
                  " is not allowed; desktop-session accepts only session lifecycle flags");
    }
    bool inlineValue = eq != std::string::npos;
    if (known->takesValue) {
      if (inlineValue)
        return fail("Pi argument " + quote(name) + " requires a separate value argument");
      // A leading dash is taken as the next flag, so "--session --fork" fails instead of using
      // "--fork" as the session. An empty string passes as a value.
      if (i + 1 >= args.size() || (!args[i + 1].empty() && args[i + 1].front() == '-')) {
        return fail("Pi argument " + quote(name) + " requires a value");
      }
      // Steps over the value, so in "--name work -c" the word "work" is not checked as a flag.
      ++i;
    } else if (inlineValue) {
      return fail("Pi argument " + quote(name) + " does not take a value");
    }
  }
  return {};
}

Result<void> validateDesktopRuntime(std::string_view name, const std::string& path,
                                    bool executable) {
  std::string label(name);
  if (trimSpace(path).empty() || !path.starts_with('/')) {
    return fail(label + " path must be absolute");
  }
  auto st = statPath(path);
  if (!st) return fail(label + " unavailable at " + path);
  if (!S_ISREG(st->st_mode)) return fail(label + " is not a regular file: " + path);
  if (executable && (st->st_mode & 0111) == 0) return fail(label + " is not executable: " + path);
  return {};
}

}  // namespace tl::launch
