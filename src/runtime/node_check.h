// Whether a Node program is new enough for the pinned Pi. A machine without
// the managed Node tree runs Pi on the `node` of its search path, and an old
// one (distributions ship 18 or 20) fails deep inside Pi with a stack trace;
// this finds that out before Pi starts. Asking Node its version costs a
// process start, so the answer is remembered in the launcher home for the
// same file (path, size and modification time).
#pragma once

#include <string>
#include <string_view>

#include "config/launcher_layout.h"

namespace tl::runtime {

struct NodeVerdict {
  std::string path{};     // the Node program; empty when none was found
  std::string version{};  // as Node reports it ("v22.24.0"); empty when unknown
  bool ok = false;        // at least PinnedPiMinimumNode
};

// Whether a remembered verdict may be written down.
enum class VerdictMemory { ReadOnly, ReadWrite };

// Asks the Node program at `path` (remembered answers in `memoFile`; empty:
// none).
[[nodiscard]] NodeVerdict checkNode(const std::string& path, const std::string& memoFile,
                                    VerdictMemory memory);
// The same for `node` looked up in `searchPath` (a PATH value).
[[nodiscard]] NodeVerdict checkNodeOnPath(const std::string& searchPath,
                                          const std::string& memoFile, VerdictMemory memory);

// Whether a reported version ("v22.19.0") is at least `minimum` ("22.19.0").
[[nodiscard]] bool nodeVersionSatisfies(std::string_view reported, std::string_view minimum);

// One line saying why Pi cannot start on this Node, with the installer line
// for the release host under `identityBaseURL`.
[[nodiscard]] std::string nodeTooOldMessage(const NodeVerdict& verdict,
                                            std::string_view identityBaseURL);

// `node` on the launcher's own search path (its PATH value), remembered in
// the launcher home under `home` (not at all without a home folder).
[[nodiscard]] NodeVerdict checkSearchPathNode(const config::LauncherHome& home,
                                              const std::string& searchPath, VerdictMemory memory);

}  // namespace tl::runtime
