/*
 * Checks the two desktop-session validators, one for the Pi argument list and one for a runtime
 * path. Both give a result that tests true on acceptance and otherwise carries an error, whose
 * whole text is compared, so wording and quoting belong to the contract. The path cases use real
 * files, a symlink and a folder in a scratch directory, because file type and mode decide the
 * outcome.
 */
#include "launch/desktop_validation.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/scratch_dir.h"

namespace tl::launch {
namespace {

TEST(DesktopValidationTest, PiArguments) {
  struct Case {
    std::vector<std::string> args;
    std::string error;  // empty: accepted
  };
  const std::string notAllowed =
      " is not allowed; desktop-session accepts only session lifecycle flags";
  // An empty string counts as a value, but "-" or a following flag does not: in "--session --fork
  // x" the error names "--session" rather than taking "--fork" as its value. For "--model=gpt" the
  // message quotes just the part before "=". The last row pins the escaping of quotes and newlines
  // inside the message.
  const Case cases[] = {
      {{}, ""},
      {{"--session", "/tmp/s.jsonl", "--name", "Мой чат"}, ""},
      {{"--continue", "-c", "--resume", "-r", "--no-session"}, ""},
      {{"--session-id", "abc", "--fork", "x", "-n", "t"}, ""},
      {{"--session", ""}, ""},
      {{"--session", "-"}, "Pi argument \"--session\" requires a value"},
      {{"--session=x"}, "Pi argument \"--session\" requires a separate value argument"},
      {{"--continue=1"}, "Pi argument \"--continue\" does not take a value"},
      {{"--session"}, "Pi argument \"--session\" requires a value"},
      {{"--session", "--fork", "x"}, "Pi argument \"--session\" requires a value"},
      {{"--model", "gpt"}, "Pi argument \"--model\"" + notAllowed},
      {{"--model=gpt"}, "Pi argument \"--model\"" + notAllowed},
      {{"hello"}, "Pi argument \"hello\"" + notAllowed},
      {{"--name", "t", "extra"}, "Pi argument \"extra\"" + notAllowed},
      {{"say \"hi\"\n"}, "Pi argument \"say \\\"hi\\\"\\n\"" + notAllowed},
  };
  for (const auto& c : cases) {
    auto r = validateDesktopPiArgs(c.args);
    if (c.error.empty()) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on an accepted result.
      EXPECT_TRUE(r) << ::testing::PrintToString(c.args) << ": " << r.error().message();
    } else {
      // An accepted result has no error to read, so the test has to stop here.
      ASSERT_FALSE(r) << ::testing::PrintToString(c.args);
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

TEST(DesktopValidationTest, RuntimePaths) {
  tl::testing::ScratchDir dir;
  // The modes matter, not the contents: 0755 passes as an executable, while the 0644 entry passes
  // only where no execute bit is asked for and fails in the last row below.
  std::string node = dir.write("node", "#!/bin/sh\n", 0755);
  std::string entry = dir.write("cli.js", "//\n", 0644);
  std::filesystem::create_symlink(node, dir.file("node-link"));
  std::filesystem::create_directory(dir.file("folder"));

  EXPECT_TRUE(validateDesktopRuntime("Node executable", node, true));
  EXPECT_TRUE(validateDesktopRuntime("Node executable", dir.file("node-link"), true));
  EXPECT_TRUE(validateDesktopRuntime("Pi entrypoint", entry, false));

  struct Case {
    std::string path;
    bool executable;
    std::string error;
  };
  // Paths are not trimmed: a space before an absolute path makes it count as relative. /dev/null
  // exists but is a device, so existence alone is not enough.
  const Case cases[] = {
      {"", true, "Node executable path must be absolute"},
      {"   ", true, "Node executable path must be absolute"},
      {" " + node, true, "Node executable path must be absolute"},
      {"node", true, "Node executable path must be absolute"},
      {dir.file("missing"), true, "Node executable unavailable at " + dir.file("missing")},
      {dir.file("folder"), true, "Node executable is not a regular file: " + dir.file("folder")},
      {"/dev/null", true, "Node executable is not a regular file: /dev/null"},
      {entry, true, "Node executable is not executable: " + entry},
  };
  for (const auto& c : cases) {
    auto r = validateDesktopRuntime("Node executable", c.path, c.executable);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().message(), c.error);
  }
}

}  // namespace
}  // namespace tl::launch
