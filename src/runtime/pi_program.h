// What a terminal launch runs, decided in one place with the managed Node
// resolved once: the managed Node tree where the installer laid one down,
// else the search path's `node`, checked first, with the pinned Pi tree put
// in place for it.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/text_sink.h"
#include "config/config.h"

namespace tl::runtime {

struct PiProgram {
  std::string path{};   // absolute path of the program to start
  std::string entry{};  // a script `path` runs, passed first; may be empty
  // The managed Node: its folder leads the child's search path and its own
  // npm installs what Pi loads. Empty on a machine without a managed Node
  // tree.
  std::string managedNode{};
};

// Installs the pinned Pi tree from the identity service (config.authHost) where
// no managed Node tree exists (its lines on `progress`), then runs the
// managed Node with the launcher's entry file (or Pi's module script), or
// else the search path's Node with the entry file (or Pi's entry point).
// A search path's Node too old for Pi is refused in one line.
[[nodiscard]] Result<PiProgram> resolvePiProgram(const config::Config& config,
                                                 const TextSink& progress);

}  // namespace tl::runtime
