// The files a process holds open, as /proc lists them: a file unlinked while
// open is still found here, under its last name with " (deleted)" after it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace tl::testing {

struct OpenFile {
  std::string name;    // as the system gives it
  struct stat status;  // of the open file itself
};

// The open files of `pid` (0: this process) whose name holds `part`.
std::vector<OpenFile> openFilesNamed(std::string_view part, pid_t pid = 0);

}  // namespace tl::testing
