/*
 * Checks the wording of a download's progress and the line that redraws itself in a terminal. The
 * line writes into a string and reads a clock the test moves by hand, so the pause between redraws
 * and the rate come out exactly.
 */
#include "cli/download_progress.h"

#include <gtest/gtest.h>

namespace tl::cli {
namespace {

using namespace std::chrono_literals;
using runtime::DownloadProgress;

TEST(DownloadProgressTest, DescribesAmountTotalAndRate) {
  EXPECT_EQ(describeDownload(512, std::nullopt, 0), "512 B");
  EXPECT_EQ(describeDownload(3 << 20, uint64_t{12} << 20, 1.5 * (1 << 20)),
            "3.0 MiB / 12.0 MiB  1.5 MiB/s");
  EXPECT_EQ(describeDownload(2048, uint64_t{1000}, 0), "2.0 KiB");  // a wrong total is left out
}

TEST(DownloadProgressTest, RedrawsInPlaceAtMostEveryTenthOfASecondAndErasesAtTheEnd) {
  std::string out;
  auto now = std::chrono::steady_clock::time_point{};
  DownloadProgressLine line(appendingTo(out), Clock{.steady = [&] { return now; }});
  line.update({.received = 0, .total = 4u << 20});
  EXPECT_EQ(out, "\r\033[K  0 B / 4.0 MiB");
  now += 50ms;
  line.update({.received = 1u << 20, .total = 4u << 20});
  EXPECT_EQ(out, "\r\033[K  0 B / 4.0 MiB");  // too soon to redraw
  now += 950ms;
  // One second has now passed since the first update, and 2 MiB arrived in it, hence 2.0 MiB/s.
  line.update({.received = 2u << 20, .total = 4u << 20});
  EXPECT_EQ(out, "\r\033[K  0 B / 4.0 MiB\r\033[K  2.0 MiB / 4.0 MiB  2.0 MiB/s");
  out.clear();
  // No time has passed since the last redraw, yet the final update still erases the line.
  line.update({.received = 4u << 20, .total = 4u << 20, .done = true});
  EXPECT_EQ(out, "\r\033[K");
}

TEST(DownloadProgressTest, NothingOffATerminal) {
  std::string out;
  EXPECT_FALSE(terminalDownloadProgress(appendingTo(out), -1));
}

}  // namespace
}  // namespace tl::cli
