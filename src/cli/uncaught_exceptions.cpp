#include "cli/uncaught_exceptions.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include "base/text.h"

namespace tl::cli {

std::string uncaughtExceptionText(const std::exception_ptr& exception) {
  try {
    std::rethrow_exception(exception);
  } catch (const std::bad_alloc&) {
    return "out of memory";
  } catch (const std::exception& e) {
    // Its text may quote a file's name or a peer's bytes: shown, never executed.
    return safeForTerminal(e.what(), LineFeeds::Keep);
  } catch (...) {
    return "unexpected failure";
  }
}

void reportUncaughtException(const std::exception_ptr& exception) {
  // Told whatever the text costs: even without memory for it, the line says
  // that tl failed.
  try {
    const std::string line = "Error: " + uncaughtExceptionText(exception) + "\n";
    std::fputs(line.c_str(), stderr);
  } catch (...) {
    std::fputs("Error: out of memory\n", stderr);
  }
  std::fflush(stdout);
  std::fflush(stderr);
}

void endOnUncaughtExceptions() {
  std::set_terminate([] {
    if (const std::exception_ptr exception = std::current_exception()) {
      reportUncaughtException(exception);
      // Other threads may still run: nothing more of this process may.
      ::_exit(1);
    }
    std::abort();
  });
}

}  // namespace tl::cli
