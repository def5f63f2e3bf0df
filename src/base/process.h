// Starting child processes: an explicit environment, inherited or captured
// standard streams, a working folder, and the exit status.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace tl {

struct ProcessSpec {
  // A path, or a bare name looked up in `searchPath`.
  std::string program{};
  // Arguments after the program name; argv[0] is `program`.
  std::vector<std::string> args{};
  // "KEY=value" entries; nullopt inherits the launcher's environment.
  std::optional<std::vector<std::string>> env{};
  // Working folder; empty keeps the launcher's.
  std::string cwd{};
  // Where a bare `program` is looked up: a PATH value, the one the command
  // layer read with the configuration. Without one a bare name is not found.
  std::string searchPath{};
};

// The launcher's own environment as "KEY=value" entries, for a child's
// environment built from it.
std::vector<std::string> currentEnvironment();

struct ProcessExit {
  int code = 0;    // exit status, or -1 when a signal ended the child
  int signal = 0;  // the signal that ended it, else 0
};

struct CapturedProcess {
  ProcessExit exit;
  std::string output;  // standard output and standard error, interleaved
};

// Runs the child on the launcher's own descriptors 0-2 and waits for it.
[[nodiscard]] Result<ProcessExit> runInheritingStdio(const ProcessSpec& spec);

// Runs the child with standard input inherited and both standard output and
// standard error on `outFD` (so a terminal stays a terminal), and waits.
[[nodiscard]] Result<ProcessExit> runWithOutputTo(const ProcessSpec& spec, int outFD);

// Runs the child with stdin from /dev/null and its combined output captured.
// A time-out (zero: none) kills the child and fails with "timed out".
[[nodiscard]] Result<CapturedProcess> runCapturingOutput(
    const ProcessSpec& spec, std::chrono::milliseconds timeout = std::chrono::milliseconds(0));

// Runs the child with all streams on /dev/null and waits for it at most
// `limit`. A child still running then is left to run (and reaped in the
// background): the result is then empty.
[[nodiscard]] Result<std::optional<ProcessExit>> runQuietlyWithin(const ProcessSpec& spec,
                                                                  std::chrono::milliseconds limit);

// Resolves a bare program name against PATH entries (a name containing '/'
// is returned as is when executable).
[[nodiscard]] Result<std::string> lookPath(const std::string& name, const std::string& pathValue);

}  // namespace tl
