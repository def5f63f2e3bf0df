// What an npm run that failed said, made short enough for one warning line:
// npm's own error report runs to a stack trace and a dump of the error
// object. The whole output is kept in a log file under the launcher home.
#pragma once

#include <string>
#include <string_view>

namespace tl::piconfig {

// The first lines of npm's output that say what went wrong (at most
// `maxLines`, joined with "; "): without npm's "npm error" prefixes, stack
// frames, the error object's fields and the pointer to npm's own log.
std::string npmOutputSummary(std::string_view output, size_t maxLines = 2);

// The summary, followed by "(full output: <log file>)" when the whole output
// could be written to `log` (its folder made owner-only when missing; empty:
// no log).
std::string npmFailureDetail(std::string_view output, const std::string& log);

}  // namespace tl::piconfig
