/*
 * Runs small shell scripts through spawnAndWait and checks both sides of the launch: what the
 * child received, read back from the report it writes, and what the caller gets when the child
 * fails or cannot start. The fixture gives each test its own scratch folder, and REPORT in the
 * child's environment ties the script to the file the test reads afterwards.
 */
#include "launch/spawn.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "support/reporting_child.h"
#include "support/scratch_dir.h"

using tl::testing::linesWithPrefix;

namespace tl::launch {
namespace {

class SpawnTest : public ::testing::Test {
 protected:
  // Declared first because child_ and report_ are initialised from it, in declaration order.
  tl::testing::ScratchDir dir_;
  std::string child_ = dir_.write("child.sh", tl::testing::reportingChildScript, 0755);
  std::string report_ = dir_.file("report");
};

TEST_F(SpawnTest, ChildGetsArgumentsExactEnvironmentAndTheLaunchersStreams) {
  // The whole lists are compared below, so a variable leaking in from the test's own environment
  // would fail the test, as would A=1 surviving beside A=3.
  EnvList env = {"REPORT=" + report_, "A=1", "B=2", "A=3", "STATUS=0"};
  auto r = spawnAndWait(child_, {"-e", "/x/ext.ts", "with space"}, env);
  ASSERT_TRUE(r) << r.error().message();
  std::string text = dir_.read("report");
  EXPECT_EQ(linesWithPrefix(text, "arg:"),
            (std::vector<std::string>{"-e", "/x/ext.ts", "with space"}));
  EXPECT_EQ(linesWithPrefix(text, "env:"),
            (std::vector<std::string>{"REPORT=" + report_, "B=2", "A=3", "STATUS=0"}));
  EXPECT_EQ(linesWithPrefix(text, "pgrp:"),
            (std::vector<std::string>{std::to_string(::getpgrp())}));
  EXPECT_EQ(linesWithPrefix(text, "stderr:"),
            (std::vector<std::string>{std::filesystem::read_symlink("/proc/self/fd/2").string()}));
}

TEST_F(SpawnTest, NonZeroExitAndSignalsBecomeExitErrors) {
  auto r = spawnAndWait(child_, {}, {"REPORT=" + report_, "STATUS=7"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "exit status 7");
  ASSERT_NE(r.error().own<ExitCodePayload>(), nullptr);
  EXPECT_EQ(r.error().own<ExitCodePayload>()->code, 7);

  // $$ is the shell's own pid, so the script dies by signal and has no exit status; the code is
  // then -1.
  std::string killer = dir_.write("killer.sh", "#!/bin/sh\nkill -TERM $$\n", 0755);
  auto k = spawnAndWait(killer, {}, {});
  ASSERT_FALSE(k);
  EXPECT_EQ(k.error().message(), "signal: terminated");
  EXPECT_EQ(k.error().own<ExitCodePayload>()->code, -1);
}

TEST_F(SpawnTest, ChecksRunBeforeAnythingStarts) {
  std::filesystem::create_symlink(child_, dir_.file("link"));
  std::filesystem::create_directory(dir_.file("folder"));
  std::string noExec = dir_.write("plain.sh", tl::testing::reportingChildScript, 0644);
  struct Case {
    std::string bin;
    std::string want;
  };
  const Case cases[] = {
      {"", "tl: wrapped binary path must be absolute"},
      {"child.sh", "tl: wrapped binary path must be absolute"},
      {"./child.sh", "tl: wrapped binary path must be absolute"},
      {dir_.file("link"), "tl: wrapped binary is not a regular file: " + dir_.file("link")},
      {dir_.file("folder"), "tl: wrapped binary is not a regular file: " + dir_.file("folder")},
      {"/dev/null", "tl: wrapped binary is not a regular file: /dev/null"},
  };
  for (const auto& c : cases) {
    auto r = spawnAndWait(c.bin, {}, {"REPORT=" + report_});
    ASSERT_FALSE(r) << c.bin;
    EXPECT_EQ(r.error().message(), c.want);
  }
  auto missing = spawnAndWait(dir_.file("missing"), {}, {});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("tl: wrapped binary unavailable: "));
  EXPECT_TRUE(isNotFound(missing.error()));

  // An absolute path to a regular file gets past the path checks and fails at the start itself. No
  // ExitCodePayload means callers can tell this from a child that ran and failed.
  auto refused = spawnAndWait(noExec, {}, {"REPORT=" + report_});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().own<ExitCodePayload>(), nullptr);
  // The loop's cases were given this same report path, so one look covers them too.
  EXPECT_FALSE(std::filesystem::exists(report_));
}

TEST(DedupEnvTest, LastEntryWinsAtItsPosition) {
  EXPECT_EQ(dedupEnv({"A=1", "B=2", "A=3", "C", "C", "a=4"}),
            (EnvList{"B=2", "A=3", "C", "C", "a=4"}));
}

}  // namespace
}  // namespace tl::launch
