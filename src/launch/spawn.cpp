/*
 * Checks the program's path, removes repeated variables from the environment, runs the child and
 * waits for it. Status 0 is success; any other end becomes an error that carries the exit code and
 * signal.
 */
#include "launch/spawn.h"

#include <string.h>
#include <sys/stat.h>

#include <set>

#include "base/files.h"
#include "base/process.h"

namespace tl::launch {

namespace {

Error childExitError(const ProcessExit& exit) {
  std::string text;
  // A negative code means the child ended by a signal. Where the system names SIGINT "Interrupt",
  // the text becomes "signal: interrupt".
  if (exit.code >= 0) {
    text = "exit status " + std::to_string(exit.code);
  } else {
    const char* name = ::strsignal(exit.signal);
    std::string signalName = name != nullptr ? name : "signal " + std::to_string(exit.signal);
    if (!signalName.empty()) signalName[0] = static_cast<char>(std::tolower(signalName[0]));
    text = "signal: " + signalName;
  }
  return Error(std::move(text), std::make_shared<ChildExitPayload>(exit.code, exit.signal));
}

}  // namespace

EnvList dedupEnv(const EnvList& env) {
  std::set<std::string_view> laterKeys;
  std::vector<bool> keep(env.size(), true);
  // Going backwards, the first entry met for a key is its last one, and earlier ones are dropped:
  // A=1, B=2, A=3 leaves B=2, A=3.
  for (size_t i = env.size(); i-- > 0;) {
    if (env[i].find('=') == std::string::npos) continue;
    if (!laterKeys.insert(envKey(env[i])).second) keep[i] = false;
  }
  EnvList out;
  for (size_t i = 0; i < env.size(); ++i) {
    if (keep[i]) out.push_back(env[i]);
  }
  return out;
}

Result<void> spawnAndWait(const std::string& wrappedBin, const std::vector<std::string>& args,
                          const EnvList& env) {
  if (wrappedBin.empty() || wrappedBin.front() != '/') {
    return fail("tl: wrapped binary path must be absolute");
  }
  // The path itself is examined, not a link's target, so a symbolic link fails the regular-file
  // test below.
  auto st = lstatPath(wrappedBin);
  if (!st) {
    return fail(
        Error::wrapped("tl: wrapped binary unavailable: " + st.error().message(), st.error()));
  }
  if (!S_ISREG(st->st_mode)) {
    return fail("tl: wrapped binary is not a regular file: " + wrappedBin);
  }
  ProcessSpec spec{.program = wrappedBin, .args = args, .env = dedupEnv(env)};
  ProcessExit exit = TL_TRY(runInheritingStdio(spec));
  if (exit.code == 0) return {};
  return fail(childExitError(exit));
}

}  // namespace tl::launch
