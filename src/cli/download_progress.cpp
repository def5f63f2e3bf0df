#include "cli/download_progress.h"

#include <unistd.h>

#include <memory>

#include <fmt/format.h>

namespace tl::cli {

namespace {

// Often enough to look alive, seldom enough not to flood a slow terminal.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
// Carriage return and "erase to end of line".
constexpr std::string_view kClearLine = "\r\033[K";

// Steps are powers of 1024: 1536 gives "1.5 KiB".
std::string bytesText(double bytes) {
  if (bytes < 1024) return fmt::format("{:.0f} B", bytes);
  if (bytes < 1024 * 1024) return fmt::format("{:.1f} KiB", bytes / 1024);
  if (bytes < 1024.0 * 1024 * 1024) return fmt::format("{:.1f} MiB", bytes / (1024 * 1024));
  return fmt::format("{:.2f} GiB", bytes / (1024.0 * 1024 * 1024));
}

}  // namespace

std::string describeDownload(uint64_t received, std::optional<uint64_t> total,
                             double bytesPerSecond) {
  std::string text = bytesText(static_cast<double>(received));
  // A total smaller than what has already arrived is left out.
  if (total && *total >= received) text += " / " + bytesText(static_cast<double>(*total));
  if (bytesPerSecond > 0) text += "  " + bytesText(bytesPerSecond) + "/s";
  return text;
}

DownloadProgressLine::DownloadProgressLine(TextSink out, Clock clock)
    : out_(std::move(out)), clock_(std::move(clock)) {}

void DownloadProgressLine::update(const runtime::DownloadProgress& progress) {
  if (progress.done) {
    if (drawn_) std::ignore = out_(kClearLine);
    drawn_ = false;
    started_ = false;
    return;
  }
  const auto now = clock_.steady();
  if (!started_) {
    started_ = true;
    start_ = now;
  }
  if (drawn_ && now - lastDraw_ < kRedrawInterval) return;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const double rate = seconds > 0 ? static_cast<double>(progress.received) / seconds : 0;
  std::ignore = out_(std::string(kClearLine) + "  " +
                     describeDownload(progress.received, progress.total, rate));
  drawn_ = true;
  lastDraw_ = now;
}

runtime::ProgressFn terminalDownloadProgress(TextSink out, int fd) {
  if (::isatty(fd) != 1) return {};
  // Shared, so that copies of the callback draw on one line with one state.
  auto line = std::make_shared<DownloadProgressLine>(std::move(out));
  return [line](const runtime::DownloadProgress& progress) { line->update(progress); };
}

}  // namespace tl::cli
