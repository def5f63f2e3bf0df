// A transient progress line for long downloads: on a terminal it shows the
// bytes received (of the total when announced) and the rate, redrawn in place
// and erased when the download ends. Off a terminal nothing is printed.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/text_sink.h"
#include "runtime/release_sums.h"

namespace tl::cli {

class DownloadProgressLine {
 public:
  explicit DownloadProgressLine(TextSink out, Clock clock = {});

  void update(const runtime::DownloadProgress& progress);

 private:
  TextSink out_;
  Clock clock_;
  bool started_ = false;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_{};
  std::chrono::steady_clock::time_point lastDraw_{};
};

// "12.5 MiB / 40.0 MiB  3.1 MiB/s" and the like.
std::string describeDownload(uint64_t received, std::optional<uint64_t> total,
                             double bytesPerSecond);

// A progress callback drawing on `out` when `fd` (the descriptor behind it)
// is a terminal; an empty callback otherwise.
runtime::ProgressFn terminalDownloadProgress(TextSink out, int fd);

}  // namespace tl::cli
