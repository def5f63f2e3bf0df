// Opening a web address in the user's browser. Opening never fails the
// caller: when no browser can be started the address is written out so the
// user can open it by hand.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text_sink.h"

namespace tl::auth {

// The opener program and its leading arguments for an operating system
// ("darwin", "linux", "windows"); none for any other.
std::optional<std::vector<std::string>> browserCommandFor(std::string_view goos);

// Runs `command` with the address as its last argument and waits for it; a
// bare program name is looked up in `searchPath` (a PATH value).
void openURLWithCommand(const std::vector<std::string>& command, const std::string& url,
                        const std::string& searchPath, const TextSink& w);
void openURLWithGOOS(std::string_view goos, const std::string& url, const std::string& searchPath,
                     const TextSink& w);
// For the operating system this program was built for.
void openURL(const std::string& url, const std::string& searchPath, const TextSink& w);

}  // namespace tl::auth
