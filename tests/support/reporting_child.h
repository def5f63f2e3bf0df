// A child program for launch tests: it writes its arguments, process group,
// standard error target and environment into $REPORT, then exits with
// $STATUS. Each line carries a prefix ("arg:", "pgrp:", "stderr:", "env:").
#pragma once

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/scratch_dir.h"

namespace tl::testing {

inline constexpr std::string_view reportingChildScript = R"SH(#!/bin/sh
{
  for a in "$@"; do echo "arg:$a"; done
  echo "pgrp:$(cut -d' ' -f5 /proc/$$/stat)"
  echo "stderr:$(readlink /proc/$$/fd/2)"
  tr '\0' '\n' < /proc/$$/environ | sed 's/^/env:/'
} > "$REPORT"
exit "${STATUS:-0}"
)SH";

// The lines of `text` that start with `prefix`, without it.
inline std::vector<std::string> linesWithPrefix(const std::string& text, std::string_view prefix) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(prefix)) out.push_back(line.substr(prefix.size()));
  }
  return out;
}

// A signed-in launcher home whose pinned Pi tree runs the reporting child:
// the token, a fresh update check and the Pi package.
inline void writeSignedInHomeWithReportingPi(const ScratchDir& home) {
  const std::string module = ".tarnline/runtime/pi/node_modules/@earendil-works/pi-coding-agent";
  home.write(".tarnline/token", "tok-1", 0600);
  home.write(".tarnline/last-update-check", "", 0600);
  home.write(module + "/package.json",
             R"({"name":"@earendil-works/pi-coding-agent","version":"0.87.1"})");
  home.write(module + "/dist/cli.js", reportingChildScript, 0755);
}

}  // namespace tl::testing
