/*
 * Runs short commands with a time limit and tells three outcomes apart: an exit, a child still
 * running, and a program that could not be started.
 */
#include <gtest/gtest.h>

#include "base/process.h"

namespace tl {
namespace {

using namespace std::chrono_literals;

TEST(RunQuietlyWithinTest, ReportsTheExitOrLeavesALongChildRunning) {
  auto quick = runQuietlyWithin({.program = "/bin/sh", .args = {"-c", "echo noise; exit 3"}}, 30s);
  ASSERT_TRUE(quick) << quick.error().message();
  ASSERT_TRUE(quick->has_value());
  EXPECT_EQ((*quick)->code, 3);

  // Running past the limit is no error: the result succeeds and holds an empty optional.
  auto slow = runQuietlyWithin({.program = "/bin/sleep", .args = {"2"}}, 20ms);
  ASSERT_TRUE(slow) << slow.error().message();
  EXPECT_FALSE(slow->has_value());

  auto missing = runQuietlyWithin({.program = "/nonexistent/program"}, 1s);
  EXPECT_FALSE(missing);
}

}  // namespace
}  // namespace tl
