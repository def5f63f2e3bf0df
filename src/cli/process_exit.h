// How tl ends: background tasks (the preflight, connections opened ahead)
// are never waited for, so the process must not run the C library's exit
// handlers while they may still be inside libcurl or OpenSSL: OpenSSL's
// own handler frees the tables a handshake in another thread is reading.
#pragma once

namespace tl::cli {

// Ends the process with `status` after flushing the standard streams,
// without exit handlers and without waiting for background tasks. A
// sanitizer build first runs its leak check, which an exit handler would
// otherwise have run.
[[noreturn]] void exitProcess(int status);

}  // namespace tl::cli
