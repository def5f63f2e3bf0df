#pragma once

#include <string>
#include <vector>

namespace tl::cli {

// The process entry: answers the version, hands sub-commands and the raw
// launch to the parser, and otherwise passes control to the welcome gate.
// Returns the process exit status.
int runEntry(int argc, char** argv);

// True when standard input is a terminal.
bool isStdinTTY();

}  // namespace tl::cli
