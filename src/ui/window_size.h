// The size of the terminal window a screen is drawn in.
#pragma once

namespace tl::ui {

// Columns and rows; 0 means not known, and a frame is then not fitted.
struct WindowSize {
  int columns = 0;
  int rows = 0;
  friend bool operator==(const WindowSize&, const WindowSize&) = default;
};

// The window size of the terminal on `fd`, or 80x24 when the terminal does
// not say (not a terminal, or a size of zero).
WindowSize windowSizeOf(int fd);

}  // namespace tl::ui
