// An exception that nothing caught ends tl the way an error value does: one
// "Error: " line on standard error and status 1, never abort's signal and
// core dump. The entry catches what reaches it on the main thread, where the
// stack unwinds first (temporary files go); the terminate handler takes what
// escapes any other thread.
#pragma once

#include <exception>
#include <string>

namespace tl::cli {

// The text of the error line for an exception: its own message, or words for
// those whose message names only their type.
std::string uncaughtExceptionText(const std::exception_ptr& exception);

// Prints the error line for `exception` and flushes the standard streams.
void reportUncaughtException(const std::exception_ptr& exception);

// Installs the terminate handler: an uncaught exception on any thread is
// reported and ends the process with status 1 at once; a terminate without
// an exception (a bug of another kind) still aborts.
void endOnUncaughtExceptions();

}  // namespace tl::cli
