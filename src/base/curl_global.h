// libcurl's process-wide set-up, done once before the first handle is made.
#pragma once

#include "base/error.h"

namespace tl {

// Runs curl_global_init the first time and reports its outcome on every
// call. Safe to call from any thread.
[[nodiscard]] Result<void> initCurl();

}  // namespace tl
