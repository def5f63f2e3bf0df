#pragma once

// Files compiled into the launcher at build time (see cmake/embed.cmake).

#include <span>
#include <string_view>

namespace tl::embedded {

struct File {
  std::string_view path;  // relative, '/'-separated
  std::string_view bytes;
  bool executable;
};

// The managed provider extension that Pi loads (extensions/tarnline.ts, with
// the modules it imports from beside it written in).
std::string_view tarnlineExtension();

// The launcher's entry file for Pi (extensions/pi-entry.mjs, likewise).
std::string_view piEntryModule();

// The compact tool display extension for desktop sessions (extensions/tarnline-ui.ts).
std::string_view tarnlineUiExtension();

// The patched pi-web-access package, sorted by path.
std::span<const File> webAccessTree();

}  // namespace tl::embedded
