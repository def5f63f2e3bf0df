/*
 * Runs real programs and checks what comes back: the merged output, the exit code or signal, and
 * an error when the program could not start or ran too long. A program that starts and fails is
 * still a successful result. Bare names are resolved through an explicit search path.
 */
#include "base/process.h"

#include <gtest/gtest.h>

#include "support/scratch_dir.h"

namespace tl {
namespace {

using namespace std::chrono_literals;

TEST(ProcessTest, CapturesCombinedOutputExitCodeAndExactEnvironment) {
  testing::ScratchDir dir;
  // A is given twice, and the expected 2 is the later value. The pwd line proves the working
  // folder.
  auto r = runCapturingOutput({.program = "/bin/sh",
                               .args = {"-c", "echo out; echo err >&2; pwd; echo \"$A\"; exit 3"},
                               .env = std::vector<std::string>{"A=1", "A=2", "PATH=/usr/bin:/bin"},
                               .cwd = dir.path()});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->exit.code, 3);
  EXPECT_EQ(r->output, "out\nerr\n" + dir.path() + "\n2\n");
}

TEST(ProcessTest, SignalsTimeoutsAndMissingProgramsAreReported) {
  auto killed = runCapturingOutput({.program = "/bin/sh", .args = {"-c", "kill -TERM $$"}});
  ASSERT_TRUE(killed);
  // A child ended by a signal has no exit code, so -1 stands in its place; 15 is SIGTERM.
  EXPECT_EQ(killed->exit.code, -1);
  EXPECT_EQ(killed->exit.signal, 15);

  auto slow = runCapturingOutput({.program = "/bin/sleep", .args = {"5"}}, 200ms);
  ASSERT_FALSE(slow);
  EXPECT_NE(slow.error().message().find("timed out"), std::string::npos);

  auto missing = runCapturingOutput({.program = "no-such-program-tl", .searchPath = "/bin"});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(isNotFound(missing.error()));
  // A bare name is looked up in the search path it is given, never in the
  // child's PATH.
  auto childPath =
      runCapturingOutput({.program = "true", .env = std::vector<std::string>{"PATH=/bin"}});
  ASSERT_FALSE(childPath);
  EXPECT_TRUE(isNotFound(childPath.error()));
  auto given = runCapturingOutput({.program = "true", .searchPath = "/nonexistent:/bin"});
  ASSERT_TRUE(given) << given.error().message();
  EXPECT_EQ(given->exit.code, 0);

  auto badCwd = runCapturingOutput({.program = "/bin/true", .cwd = "/no/such/folder"});
  ASSERT_FALSE(badCwd);
}

TEST(ProcessTest, LookPathSearchesOnlyAbsoluteEntries) {
  // The relative entry is skipped, and so is the empty one below, which shells read as the current
  // folder.
  EXPECT_EQ(*lookPath("sh", "relative:/bin"), "/bin/sh");
  EXPECT_FALSE(lookPath("sh", ":relative"));
}

}  // namespace
}  // namespace tl
