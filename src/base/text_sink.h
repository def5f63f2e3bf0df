// Where a flow writes its user-facing text, the one way text reaches the
// terminal: the command layer hands in the terminal's streams, tests hand in
// a string. A writer that cannot do anything about a failed write (a screen
// redraw, a progress line) ignores the result.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tl {

using TextSink = std::function<Result<void>(std::string_view text)>;

// A sink that appends to `into`, which must outlive it.
inline TextSink appendingTo(std::string& into) {
  return [&into](std::string_view text) -> Result<void> {
    into.append(text);
    return {};
  };
}

}  // namespace tl
