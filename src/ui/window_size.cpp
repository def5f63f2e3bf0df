/*
 * Asks the terminal driver through TIOCGWINSZ; a single zero dimension discards the whole answer,
 * so 100x0 becomes 80x24, not 100x24.
 */
#include "ui/window_size.h"

#include <sys/ioctl.h>

namespace tl::ui {

namespace {

constexpr WindowSize fallbackSize{.columns = 80, .rows = 24};

}  // namespace

WindowSize windowSizeOf(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
    return fallbackSize;
  }
  return {.columns = size.ws_col, .rows = size.ws_row};
}

}  // namespace tl::ui
