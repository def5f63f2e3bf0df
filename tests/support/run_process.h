// Runs a program to completion with captured output, for tests that drive the
// built binary as a user would.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tl::testing {

struct ProcessResult {
  int exitCode = -1;  // -1 when ended by a signal
  std::string out;
  std::string err;
};

struct ProcessOptions {
  // Replaces the whole environment when set.
  std::optional<std::map<std::string, std::string>> env{};
  std::string stdinData{};
  std::string cwd{};
};

ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// The built tl binary (from TL_BINARY, set by the test registration).
std::string tlBinary();

// `env` with every https request for a host off this machine sent to a proxy
// on a closed port of 127.0.0.1 (9, below the ephemeral range): a tl that goes
// on to a built-in outside address (the public release mirror) fails there at
// once and never looks its name up. 127.0.0.1 and localhost stay direct.
std::map<std::string, std::string> withOutsideRequestsRefused(
    std::map<std::string, std::string> env);

}  // namespace tl::testing
