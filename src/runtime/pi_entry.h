// The launcher's own entry file for Pi: a small Node module in the launcher
// home that turns on Node's compile cache in a private folder, points the
// transform cache of Pi's extension loader (jiti) at another, and then runs
// Pi's bundled entry. Both caches would otherwise live in the system's
// shared temporary folder, where another user can own (or replace) what
// this user's Pi loads; setting NODE_COMPILE_CACHE instead would reach every
// Node program Pi starts, and jiti takes no folder from the environment.
// Once the compile cache is on, the bundle's own call does nothing. It also
// starts `tl pi-bootstrap` while Pi loads, when the provider extension will
// ask for it, and leaves the outcome on the global object for the extension
// to take once.
//
// The module is extensions/pi-entry.mjs, compiled in as it is (with the
// bootstrap runner it shares with the provider extension written into it).
// What tl decides for a launch reaches it as data: one JSON line in the
// settings file beside it, which the module reads from its own folder.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tl::runtime {

// The first line of the entry file; a file without it is not the launcher's.
inline constexpr std::string_view kPiEntryMarker = "// tarnline-managed-pi-entry:v1";

struct PiEntrySettings {
  std::string bundle{};          // Pi's bundled entry, the module that runs
  std::string moduleScript{};    // Pi's module script, run when no cache can be had
  std::string compileCache{};    // the private folder of Node's compile cache
  std::string transformCache{};  // the private folder of the extension loader's transforms
  // Whether the provider extension will ask for `tl pi-bootstrap`, so that
  // the entry file asks for it while Pi loads; without the extension nobody
  // would read the answer.
  bool startBootstrap = true;
};

// Where the entry file and its settings go: the layout's piEntryFile and
// piEntrySettingsFile, side by side, since the module reads its settings
// from its own folder.
struct PiEntryFiles {
  std::string module{};
  std::string settings{};
};

// The settings file's text: one JSON line (absolute paths and the switch).
[[nodiscard]] std::string piEntrySettingsLine(const PiEntrySettings& settings);

// Makes the cache folders (owner-only, no link) and brings the settings and
// the entry file into their current state (0600, each replaced whole when it
// differs); returns the entry file's path. A file in the entry's place
// without the marker is left alone and refused, and so is anything but a
// regular file in either place.
[[nodiscard]] Result<std::string> ensurePiEntry(const PiEntryFiles& files,
                                                const PiEntrySettings& settings);

// Makes the private cache folder, or narrows one that others may only read
// to the owner (through the open folder); refuses a link, anything but a
// folder, and one that is another user's or that others may write, since
// what it holds may already be theirs.
[[nodiscard]] Result<void> preparePrivateFolder(const std::string& path);

}  // namespace tl::runtime
