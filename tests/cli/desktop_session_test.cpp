// `tl desktop-session` as the desktop application runs it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "base/files.h"
#include "base/json.h"
#include "base/text.h"
#include "embedded/assets.h"

#include "support/fake_service.h"
#include "support/run_process.h"
#include "support/scratch_dir.h"

namespace tl {
namespace {

using testing::FakeService;
using testing::ProcessResult;
using testing::runProcess;
using testing::ScratchDir;
using testing::tlBinary;

// The common tail of the refusals for arguments outside the accepted set; the quoted argument
// comes before it.
constexpr std::string_view notAllowed =
    " is not allowed; desktop-session accepts only session lifecycle flags\n";

class DesktopSessionCommandTest : public ::testing::Test {
 protected:
  // Puts piArgs behind the separator of an otherwise complete command line. Tests of missing or
  // misplaced flags build their own command line and call run directly.
  ProcessResult tl(const std::string& node, const std::string& entry,
                   const std::vector<std::string>& piArgs) {
    std::vector<std::string> argv = {
        tlBinary(), "desktop-session", "--node", node, "--pi-entry", entry, "--"};
    argv.insert(argv.end(), piArgs.begin(), piArgs.end());
    return run(argv);
  }
  // The identity host is the built-in one, to which a launch opens a
  // connection ahead while it asks for admission.
  ProcessResult run(const std::vector<std::string>& argv) {
    return runProcess(
        argv,
        {.env = testing::withOutsideRequestsRefused({{"HOME", home_.path()},
                                                     {"PATH", "/usr/bin:/bin"},
                                                     {"TL_ACCESS_CHECK_HOST", service_.url()}})});
  }

  // The two directories come first because node_ and entry_ are initialised by writing into app_.
  // Keeping the programs outside the home lets a test look at what a session left in the home.
  ScratchDir home_;
  ScratchDir app_;
  FakeService service_;
  std::string node_ = app_.write("node/bin/node", "#!/bin/sh\nexit 0\n", 0755);
  std::string entry_ = app_.write("pi/dist/cli.js", "// entry\n", 0644);
};

// There is no token here, yet the errors speak of the arguments, so this check comes before the
// login is looked at.
TEST_F(DesktopSessionCommandTest, PiArgumentsAfterTheSeparatorReachTheCheckAsGiven) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // The first offending argument is the one named: "--model gpt" complains about --model, not gpt.
  // A flag is not accepted as the value of the flag before it, as "--session --fork x" shows, and
  // anything after "=" is left out of the name. After the first separator, a second "--" and the
  // launcher's own --node are judged as Pi arguments too.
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
    EXPECT_EQ(r.exitCode, 1) << c.error;
    EXPECT_EQ(r.err, "Error: desktop-session: " + c.error);
    EXPECT_EQ(r.out, "");
  }
  // Checked once after the loop, so it covers all the cases: a refused argument costs no request.
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(DesktopSessionCommandTest, FlagsAndProgramPaths) {
  // Both missing flags are named in one error, although the separator and a valid Pi argument are
  // given.
  ProcessResult none = run({tlBinary(), "desktop-session", "--", "-c"});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_EQ(none.err, "Error: required flag(s) \"node\", \"pi-entry\" not set\n");
  // A Pi flag placed before the separator is refused as well. Only the start of this message is
  // fixed here.
  ProcessResult early =
      run({tlBinary(), "desktop-session", "--node", node_, "--pi-entry", entry_, "--continue"});
  EXPECT_EQ(early.exitCode, 1);
  EXPECT_TRUE(early.err.starts_with("Error: ")) << early.err;

  std::filesystem::create_symlink(node_, app_.file("node-link"));
  std::filesystem::create_symlink(entry_, app_.file("entry-link"));
  struct Case {
    std::string node;
    std::string entry;
    std::string error;
  };
  // The message for a missing login. Reaching it shows that both path checks passed.
  const std::string refusal = "authentication unavailable; run `tl login`";
  // A leading blank makes an absolute path count as relative, so paths are not trimmed. entry_
  // serves as a regular file without an execute bit (mode 0644), and "node" is the directory
  // created on the way to node/bin/node.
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
    // The one Pi argument is a valid one, so the error can only come from the paths or the login.
    ProcessResult r = tl(c.node, c.entry, {"-c"});
    EXPECT_EQ(r.exitCode, 1) << c.error;
    EXPECT_EQ(r.err, "Error: desktop-session: " + c.error + "\n");
  }
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(DesktopSessionCommandTest, RefusalsNameTheCauseExceptForAMissingLogin) {
  // A token file holding only white space counts as no login: the message is the plain one, and
  // the service is not asked.
  home_.write(".tarnline/token", " \n", 0600);
  ProcessResult blank = tl(node_, entry_, {});
  EXPECT_EQ(blank.err, "Error: desktop-session: authentication unavailable; run `tl login`\n");
  EXPECT_TRUE(service_.requests().empty());

  // From here the token has content, so the service is asked and its answer decides the rest of
  // the message.
  home_.write(".tarnline/token", "tok", 0600);
  service_.answer("/v1/tl/me", {.status = 401, .body = R"({"error":"expired"})"});
  ProcessResult rejected = tl(node_, entry_, {});
  EXPECT_EQ(rejected.exitCode, 1);
  EXPECT_EQ(rejected.err,
            "Error: desktop-session: authentication unavailable: Session token rejected by auth "
            "server (likely expired or revoked).\nRun `tl login` to re-authenticate.\n");

  // For this status only the beginning of the message is fixed; the cause after the colon is left
  // open.
  service_.answer("/v1/tl/me", {.status = 402, .body = "{}"});
  ProcessResult denied = tl(node_, entry_, {});
  EXPECT_EQ(denied.exitCode, 1);
  EXPECT_TRUE(denied.err.starts_with("Error: desktop-session: authentication unavailable: "))
      << denied.err;
  // Nothing of Pi's was touched by a refused session.
  EXPECT_FALSE(std::filesystem::exists(home_.file(".pi")));
}

// A Node stand-in that reports its arguments and environment into $REPORT
// and exits with $STATUS (or ends itself with a signal when $STATUS is
// "signal").
constexpr std::string_view reportingNode = R"SH(#!/bin/sh
{
  for a in "$@"; do echo "arg:$a"; done
  tr '\0' '\n' < /proc/$$/environ | sed 's/^/env:/'
} > "$REPORT"
if [ "$STATUS" = signal ]; then kill -TERM $$; fi
exit "${STATUS:-0}"
)SH";

class DesktopSessionRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.write(".tarnline/token", "tok", 0600);
    // The default status of the answer is kept, so each test starts out admitted.
    service_.answer("/v1/tl/me", {.body = R"({"userId":"u-1","email":"ann@example.com"})"});
  }

  ProcessResult tl(const std::vector<std::string>& piArgs, const std::string& status = "0") {
    std::vector<std::string> argv = {
        tlBinary(), "desktop-session", "--node", node_, "--pi-entry", entry_, "--"};
    argv.insert(argv.end(), piArgs.begin(), piArgs.end());
    return runProcess(argv, {.env = std::map<std::string, std::string>{
                                 {"HOME", home_.path()},
                                 {"PATH", "/usr/bin:/bin"},
                                 {"TL_ACCESS_CHECK_HOST", service_.url()},
                                 {"TL_AUTH_HOST", service_.url()},
                                 // The web-search package is tested on its own; here
                                 // it would only cost an npm run.
                                 {"TL_PI_MANAGED_WEB_SEARCH", "off"},
                                 {"REPORT", report_},
                                 {"STATUS", status},
                                 {"OPENAI_API_KEY", "sk-foreign"},
                                 {"pi_skip_version_check", "0"},
                                 {"Tl_Desktop_Session", "0"},
                                 {"tl_launch_notice", "stale"},
                                 {"TL_BOOTSTRAP_EXECUTABLE", "/elsewhere/tl"},
                             }});
  }

  // Gives the report's lines of one kind without their prefix, in the order written: "arg:-c"
  // comes back as "-c" for the prefix "arg:".
  std::vector<std::string> reported(std::string_view prefix) const {
    std::vector<std::string> out;
    std::istringstream in(home_.read("report"));
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with(prefix)) out.push_back(line.substr(prefix.size()));
    }
    return out;
  }
  // Compares names without regard to case and returns whole entries. A test that expects exactly
  // one entry thereby also shows that no other spelling survived: a leftover
  // "pi_skip_version_check=0" would make two.
  std::vector<std::string> envWithKey(std::string_view key) const {
    std::vector<std::string> out;
    for (const auto& entry : reported("env:")) {
      std::string_view k = std::string_view(entry).substr(0, entry.find('='));
      if (equalFold(k, key)) out.push_back(entry);
    }
    return out;
  }
  // Parsed anew at each call, so it shows the file as the latest run left it.
  Json settings() const { return Json::parse(home_.read(".pi/agent/settings.json")); }

  // The order of declaration counts: the paths below are made from home_ and app_ when the fixture
  // is built.
  ScratchDir home_;
  ScratchDir app_;
  FakeService service_;
  std::string node_ = app_.write("node/bin/node", reportingNode, 0755);
  std::string entry_ = app_.write("pi/dist/cli.js", "// entry\n", 0644);
  std::string report_ = home_.file("report");
  std::string agent_ = home_.file(".pi/agent");
};

TEST_F(DesktopSessionRunTest, PiGetsTheManagedExtensionItsArgumentsAndACleanedEnvironment) {
  ProcessResult r = tl({"--session", "/s/chat.jsonl", "--name", "Мой чат", "-c"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");

  // The entry script comes first, then the managed extension, then the user's arguments in their
  // given order. The name with a blank in it arrives as one argument.
  EXPECT_EQ(reported("arg:"),
            (std::vector<std::string>{entry_, "-e", agent_ + "/extensions/tarnline.ts", "--session",
                                      "/s/chat.jsonl", "--name", "Мой чат", "-c"}));
  // The caller passed this name in lower case with the value 0; one entry with the fixed spelling
  // and value remains. The next check does the same for a mixed-case name.
  EXPECT_EQ(envWithKey("PI_SKIP_VERSION_CHECK"),
            std::vector<std::string>{"PI_SKIP_VERSION_CHECK=1"});
  EXPECT_EQ(envWithKey("TL_DESKTOP_SESSION"), std::vector<std::string>{"TL_DESKTOP_SESSION=1"});
  EXPECT_EQ(envWithKey("TL_HARNESS"), std::vector<std::string>{"TL_HARNESS=pi"});
  // The stale path from the caller is replaced by the launcher's own, with links resolved, hence
  // the canonical path on the expected side.
  EXPECT_EQ(envWithKey("TL_BOOTSTRAP_EXECUTABLE"),
            std::vector<std::string>{"TL_BOOTSTRAP_EXECUTABLE=" +
                                     std::filesystem::canonical(tlBinary()).string()});
  EXPECT_EQ(envWithKey("PATH"), std::vector<std::string>{"PATH=/usr/bin:/bin"});
  // These two are removed altogether, not given a new value; the notice was passed in lower case.
  EXPECT_TRUE(envWithKey("OPENAI_API_KEY").empty());
  EXPECT_TRUE(envWithKey("TL_LAUNCH_NOTICE").empty());

  // The managed files Pi loads, and the display defaults of a desktop session.
  std::string sourceDir = std::getenv("TL_SOURCE_DIR");
  // The expected text is read from the source tree, so TL_SOURCE_DIR must be set for this test. If
  // the file cannot be read, "missing" takes its place and the comparison fails.
  EXPECT_EQ(home_.read(".pi/agent/extensions/tarnline-ui.ts"),
            readFile(sourceDir + "/extensions/tarnline-ui.ts").value_or("missing"));
  EXPECT_EQ(home_.read(".pi/agent/extensions/tarnline.ts"), embedded::tarnlineExtension());
  Json seeded = settings();
  EXPECT_EQ(seeded["tuiMode"], "fullscreen");
  EXPECT_EQ(seeded["hideThinkingBlock"], false);
  EXPECT_EQ(seeded["defaultProvider"], "tarn-codex");
  // Admission is the first thing asked of the service.
  EXPECT_EQ(service_.requests().front().path, "/v1/tl/me");
}

TEST_F(DesktopSessionRunTest, PisStatusBecomesTheLaunchersAndWarningsComeFirst) {
  // The runs in this test share one home, so each starts with the files the earlier ones left. A
  // nonzero status is passed on as the exit code and also named on stderr.
  ProcessResult seven = tl({}, "7");
  EXPECT_EQ(seven.exitCode, 7);
  EXPECT_EQ(seven.err, "Error: Pi exited with status 7\n");
  // Ended by a signal, Pi has no status of its own: the message says -1 and the launcher exits
  // with 1.
  ProcessResult killed = tl({}, "signal");
  EXPECT_EQ(killed.exitCode, 1);
  EXPECT_EQ(killed.err, "Error: Pi exited with status -1\n");

  // A person's own display choice stays.
  home_.write(".pi/agent/settings.json", R"({"tuiMode": "classic"})");
  // The write above replaced the whole settings file, including what earlier runs had seeded. The
  // existing key keeps its value, while the absent one is filled in again.
  ASSERT_EQ(tl({}).exitCode, 0);
  EXPECT_EQ(settings()["tuiMode"], "classic");
  EXPECT_EQ(settings()["hideThinkingBlock"], false);

  // A compact display file of the person's own costs a warning, not the
  // session, and is left as it is.
  home_.write(".pi/agent/extensions/tarnline-ui.ts", "// mine\n");
  ProcessResult warned = tl({}, "3");
  EXPECT_EQ(warned.exitCode, 3);
  EXPECT_EQ(warned.err,
            "tl: warning: managed Pi compact UI was not reconciled: Pi extension "
            "conflict at " +
                agent_ +
                "/extensions/tarnline-ui.ts: file is not owned by tarnline\n"
                "Error: Pi exited with status 3\n");
  EXPECT_EQ(home_.read(".pi/agent/extensions/tarnline-ui.ts"), "// mine\n");
}

TEST_F(DesktopSessionRunTest, AForeignProviderFileStopsTheSessionBeforePiStarts) {
  home_.write(".pi/agent/extensions/tarnline.ts", "// my own\n");
  ProcessResult r = tl({});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "Error: desktop-session: managed Pi transport unavailable: Pi extension "
            "conflict at " +
                agent_ + "/extensions/tarnline.ts: file is not owned by tarnline\n");
  EXPECT_FALSE(std::filesystem::exists(report_));
  EXPECT_EQ(home_.read(".pi/agent/extensions/tarnline.ts"), "// my own\n");
}

}  // namespace
}  // namespace tl
