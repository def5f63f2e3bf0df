// Where a flow writes its user-facing text: the command layer hands in the
// terminal's streams, tests hand in a string.
#pragma once

#include <functional>
#include <string_view>

#include "base/error.h"

namespace tl {

using TextSink = std::function<Result<void>(std::string_view text)>;

}  // namespace tl
