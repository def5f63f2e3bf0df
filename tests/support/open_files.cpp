/*
 * Finds open files by reading the links in a process's /proc descriptor folder.
 */
#include "support/open_files.h"

#include "base/files.h"

namespace tl::testing {

std::vector<OpenFile> openFilesNamed(std::string_view part, pid_t pid) {
  const std::string folder =
      pid == 0 ? std::string("/proc/self/fd") : "/proc/" + std::to_string(pid) + "/fd";
  std::vector<OpenFile> found;
  // A folder that cannot be listed counts as empty; a descriptor whose link or status cannot be
  // read is skipped.
  for (const auto& fd : listFolder(folder).value_or(std::vector<std::string>{})) {
    const std::string link = joinPath(folder, fd);
    auto name = readLink(link);
    if (!name || name->find(part) == std::string::npos) continue;
    auto status = statPath(link);
    if (status) found.push_back({*name, *status});
  }
  return found;
}

}  // namespace tl::testing
