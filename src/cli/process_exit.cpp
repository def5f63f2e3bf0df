/*
 * Flushes stdio by hand, because _exit drops buffered output, then leaves without running handlers
 * or destructors.
 */
#include "cli/process_exit.h"

#include <unistd.h>

#include <cstdio>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace tl::cli {

void exitProcess(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
#if defined(__SANITIZE_ADDRESS__)
  __lsan_do_leak_check();
#endif
  ::_exit(status);
}

}  // namespace tl::cli
