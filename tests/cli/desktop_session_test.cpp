// `tl desktop-session` as the desktop application runs it.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/account_service.h"
#include "support/run_process.h"
#include "support/scratch_dir.h"

namespace tl {
namespace {

using testing::AccountService;
using testing::ProcessResult;
using testing::runProcess;
using testing::ScratchDir;
using testing::tlBinary;

constexpr std::string_view notAllowed =
    " is not allowed; desktop-session accepts only session lifecycle flags\n";

class DesktopSessionCommandTest : public ::testing::Test {
 protected:
  ProcessResult tl(const std::string& node, const std::string& entry,
                   const std::vector<std::string>& piArgs) {
    std::vector<std::string> argv = {
        tlBinary(), "desktop-session", "--node", node, "--pi-entry", entry, "--"};
    argv.insert(argv.end(), piArgs.begin(), piArgs.end());
    return run(argv);
  }
  ProcessResult run(const std::vector<std::string>& argv) {
    return runProcess(argv, {.env = std::map<std::string, std::string>{
                                 {"HOME", home_.path()},
                                 {"PATH", "/usr/bin:/bin"},
                                 {"TL_ACCESS_CHECK_HOST", service_.url()}}});
  }

  ScratchDir home_;
  ScratchDir app_;
  AccountService service_;
  std::string node_ = app_.write("node/bin/node", "#!/bin/sh\nexit 0\n", 0755);
  std::string entry_ = app_.write("pi/dist/cli.js", "// entry\n", 0644);
};

TEST_F(DesktopSessionCommandTest, PiArgumentsAfterTheSeparatorReachTheCheckAsGiven) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"--session=x"}, "Pi argument \"--session\" requires a separate value argument\n"},
      {{"--continue=1"}, "Pi argument \"--continue\" does not take a value\n"},
      {{"-c", "--session"}, "Pi argument \"--session\" requires a value\n"},
      {{"--session", "--fork", "x"}, "Pi argument \"--session\" requires a value\n"},
      {{"--name", "-h"}, "Pi argument \"--name\" requires a value\n"},
      {{"--model", "gpt"}, "Pi argument \"--model\"" + std::string(notAllowed)},
      {{"--help"}, "Pi argument \"--help\"" + std::string(notAllowed)},
      {{"--", "-c"}, "Pi argument \"--\"" + std::string(notAllowed)},
      {{"--node=/x"}, "Pi argument \"--node\"" + std::string(notAllowed)},
      {{"status"}, "Pi argument \"status\"" + std::string(notAllowed)},
      {{"-r", "hello world"}, "Pi argument \"hello world\"" + std::string(notAllowed)},
  };
  for (const auto& c : cases) {
    ProcessResult r = tl(node_, entry_, c.args);
    EXPECT_EQ(r.exit_code, 1) << c.error;
    EXPECT_EQ(r.err, "Error: desktop-session: " + c.error);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(DesktopSessionCommandTest, FlagsAndProgramPaths) {
  ProcessResult none = run({tlBinary(), "desktop-session", "--", "-c"});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(none.err, "Error: required flag(s) \"node\", \"pi-entry\" not set\n");
  ProcessResult early =
      run({tlBinary(), "desktop-session", "--node", node_, "--pi-entry", entry_, "--continue"});
  EXPECT_EQ(early.exit_code, 1);
  EXPECT_TRUE(early.err.starts_with("Error: ")) << early.err;

  std::filesystem::create_symlink(node_, app_.file("node-link"));
  std::filesystem::create_symlink(entry_, app_.file("entry-link"));
  struct Case {
    std::string node;
    std::string entry;
    std::string error;
  };
  const std::string refusal = "authentication unavailable; run `tl login`";
  const Case cases[] = {
      {"node/bin/node", entry_, "Node executable path must be absolute"},
      {" " + node_, entry_, "Node executable path must be absolute"},
      {node_, "pi/dist/cli.js", "Pi entrypoint path must be absolute"},
      {entry_, entry_, "Node executable is not executable: " + entry_},
      {app_.file("node"), entry_, "Node executable is not a regular file: " + app_.file("node")},
      {node_, app_.file("missing.js"), "Pi entrypoint unavailable at " + app_.file("missing.js")},
      // Links are followed; an entry script needs no execute bit. These pass
      // the checks and meet the missing login.
      {app_.file("node-link"), app_.file("entry-link"), refusal},
      {node_, entry_, refusal},
  };
  for (const auto& c : cases) {
    ProcessResult r = tl(c.node, c.entry, {"-c"});
    EXPECT_EQ(r.exit_code, 1) << c.error;
    EXPECT_EQ(r.err, "Error: desktop-session: " + c.error + "\n");
  }
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(DesktopSessionCommandTest, RefusalsNameTheCauseExceptForAMissingLogin) {
  home_.write(".tarnline/token", " \n", 0600);
  ProcessResult blank = tl(node_, entry_, {});
  EXPECT_EQ(blank.err, "Error: desktop-session: authentication unavailable; run `tl login`\n");
  EXPECT_TRUE(service_.requests().empty());

  home_.write(".tarnline/token", "tok", 0600);
  service_.answer("/v1/tl/me", {.status = 401, .body = R"({"error":"expired"})"});
  ProcessResult rejected = tl(node_, entry_, {});
  EXPECT_EQ(rejected.exit_code, 1);
  EXPECT_EQ(rejected.err,
            "Error: desktop-session: authentication unavailable: Session token rejected by auth "
            "server (likely expired or revoked).\nRun `tl login` to re-authenticate.\n");

  service_.answer("/v1/tl/me", {.status = 402, .body = "{}"});
  ProcessResult denied = tl(node_, entry_, {});
  EXPECT_EQ(denied.exit_code, 1);
  EXPECT_TRUE(denied.err.starts_with("Error: desktop-session: authentication unavailable: "))
      << denied.err;
  // Nothing of Pi's was touched by a refused session.
  EXPECT_FALSE(std::filesystem::exists(home_.file(".pi")));
}

}  // namespace
}  // namespace tl
