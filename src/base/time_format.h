// Times the launcher writes: RFC 3339 in UTC with "Z" and whole seconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tl {

using UnixMillis = std::chrono::sys_time<std::chrono::milliseconds>;

UnixMillis fromUnixMillis(int64_t millis);

// "2006-01-02T15:04:05Z"; the fraction of a second is dropped.
std::string formatRFC3339UTC(UnixMillis time);

}  // namespace tl
