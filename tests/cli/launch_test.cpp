// The terminal launch of the built binary: a stand-in Pi entry point that
// reports what it received, an account service on 127.0.0.1.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "support/http_server.h"
#include "support/pty.h"
#include "support/reporting_child.h"
#include "support/run_process.h"
#include "support/scratch_dir.h"

using tl::testing::linesWithPrefix;

namespace tl {
namespace {

class LaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::writeSignedInHomeWithReportingPi(home_);
    // No managed Node tree: Pi runs on the search path's node, new enough here.
    writeNode("echo v22.24.0");
    account_.server().Get("/v1/tl/me", [this](const httplib::Request& req, httplib::Response& res) {
      // Counted before the token is looked at, so refused requests count too.
      ++requests_;
      if (req.get_header_value("Authorization") != "Bearer tok-1") {
        res.status = 401;
        return;
      }
      // The low balance with chargeRequired set is what makes the launch notice appear in Pi's
      // environment.
      res.set_content(
          R"({"userId":"u-1","email":"ann@example.com","wallet":{"balanceKopecks":500,"chargeRequired":true,"tariff":{"tier":"t1"}}})",
          "application/json");
    });
    account_.start();
  }
  std::map<std::string, std::string> env() {
    // The service plays both hosts. The last five entries are there to be filtered: the raw launch
    // test checks which of them reach Pi.
    return {{"HOME", home_.path()},
            {"PATH", searchPath()},
            {"TERM", "xterm-256color"},
            {"TL_ACCESS_CHECK_HOST", account_.url()},
            {"TL_AUTH_HOST", account_.url()},
            {"TL_PI_MANAGED_WEB_SEARCH", "0"},
            {"PI_CODING_AGENT_DIR", home_.file("agent")},
            {"REPORT", home_.file("report")},
            {"OPENAI_API_KEY", "x"},
            {"HTTPS_PROXY", "y"},
            {"https_proxy", "z"},
            {"tl_launch_notice", "n"},
            {"TL_HARNESS", "other"}};
  }
  testing::ProcessResult tl(std::vector<std::string> args,
                            std::map<std::string, std::string> extra = {}) {
    args.insert(args.begin(), testing::tlBinary());
    auto e = env();
    // Assignment replaces existing entries, so a test can pass its own PATH.
    for (auto& [k, v] : extra) e[k] = v;
    return testing::runProcess(args, {.env = e});
  }
  std::string report() { return home_.read("report"); }
  std::string searchPath() { return home_.file("node-bin") + ":/usr/bin:/bin"; }
  // A stand-in node that logs each run and answers --version with `body`.
  void writeNode(const std::string& body) {
    // The run is logged before the body, so a body that exits with an error is counted too.
    // Rewriting the script leaves the log alone.
    home_.write("node-bin/node",
                "#!/bin/sh\necho run >>\"" + home_.file("node-runs") + "\"\n" + body + "\n", 0755);
  }
  int nodeRuns() {
    // The log appears with the first run, so no file means no runs.
    return std::filesystem::exists(home_.file("node-runs"))
               ? static_cast<int>(linesWithPrefix(home_.read("node-runs"), "run").size())
               : 0;
  }

  testing::ScratchDir home_;
  testing::TestHttpServer account_;
  // Atomic because the server's handler and the test body run on different threads.
  std::atomic<int> requests_{0};
};

TEST_F(LaunchTest, RawLaunchStartsPiWithItsExtensionAndACleanEnvironment) {
  auto r = tl({"--raw"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
  std::string text = report();
  // The list is compared whole, so --raw must not be passed on to Pi.
  EXPECT_EQ(linesWithPrefix(text, "arg:"),
            (std::vector<std::string>{"-e", home_.file("agent/extensions/tarnline.ts")}));
  auto env = linesWithPrefix(text, "env:");
  auto has = [&](const std::string& entry) {
    return std::find(env.begin(), env.end(), entry) != env.end();
  };
  // Case matters for the proxy pair: the lower-case name stays and the upper-case one goes.
  // tl_launch_notice is dropped even in lower case.
  EXPECT_TRUE(has("https_proxy=z"));
  EXPECT_FALSE(has("OPENAI_API_KEY=x"));
  EXPECT_FALSE(has("HTTPS_PROXY=y"));
  EXPECT_FALSE(has("tl_launch_notice=n"));
  EXPECT_FALSE(has("TL_HARNESS=other"));
  // The inherited TL_HARNESS value is replaced, not just removed.
  EXPECT_TRUE(has("TL_HARNESS=pi"));
  EXPECT_TRUE(
      has("TL_BOOTSTRAP_EXECUTABLE=" + std::filesystem::canonical(testing::tlBinary()).string()));
  EXPECT_TRUE(has("PATH=" + searchPath()));
  ASSERT_FALSE(env.empty());
  // The notice comes last in the environment. It says, in Russian, that the balance does not cover
  // this week.
  EXPECT_TRUE(env.back().starts_with("TL_LAUNCH_NOTICE=Баланса не хватает на эту неделю"))
      << env.back();
  EXPECT_EQ(requests_, 1);
}

// Pi's settings as a link to /dev/zero aborted tl once it was read whole, and
// the provider extension as a FIFO held the launch forever: each is now a
// warning naming the file, and Pi starts (with the private copy of the
// extension).
TEST_F(LaunchTest, FilesThatAreNoFilesAreWarnedOfAndPiStillStarts) {
  std::filesystem::create_directories(home_.file("agent/extensions"));
  std::filesystem::create_symlink("/dev/zero", home_.file("agent/settings.json"));
  ASSERT_EQ(::mkfifo(home_.file("agent/extensions/tarnline.ts").c_str(), 0600), 0);
  auto r = tl({"--raw"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string settings = home_.file("agent/settings.json");
  // The warnings come in the order of the steps: provider, web search, default model. The settings
  // file is named twice because two steps read it, and the first failure does not stop the second.
  EXPECT_EQ(r.err,
            "tl: warning: managed Pi provider was not reconciled: read managed Pi "
            "extension: " +
                home_.file("agent/extensions/tarnline.ts") +
                " is not a regular file\n"
                "tl: warning: managed Pi web search was not reconciled: read Pi settings: " +
                settings +
                " is not a regular file\n"
                "tl: warning: Pi default model was not seeded: read Pi settings: " +
                settings + " is not a regular file\n");
  EXPECT_EQ(linesWithPrefix(report(), "arg:"),
            (std::vector<std::string>{"-e", home_.file(".tarnline/pi-tarn-codex/index.ts")}));
}

TEST_F(LaunchTest, ChildExitStatusBecomesTheLaunchers) {
  auto r = tl({"--raw"}, {{"STATUS", "7"}});
  EXPECT_EQ(r.exitCode, 7);
  EXPECT_EQ(r.err, "Error: exit status 7\n");
}

TEST_F(LaunchTest, RefusalsPrintOnlyTheirTextAndStartNothing) {
  home_.write(".tarnline/token", " \n", 0600);
  auto blank = tl({"--raw"});
  EXPECT_EQ(blank.exitCode, 1);
  EXPECT_EQ(blank.err,
            "Not logged in. Run `tl login` to authenticate (email, pairing code, or --code "
            "<ACCESS-CODE>).\n");
  // A blank token is refused locally, before the service is asked.
  EXPECT_EQ(requests_, 0);

  // This token is not blank, so it reaches the service and gets the 401.
  home_.write(".tarnline/token", "stale", 0600);
  // Through the gate, with the diagnostics flushed at the refusal.
  auto rejected = tl({}, {{"TL_LAUNCH_DIAGNOSTICS", "1"}});
  EXPECT_EQ(rejected.exitCode, 1);
  // The duration differs from run to run, so the text is compared up to it.
  EXPECT_TRUE(rejected.err.starts_with(
      "tl-launch phase=local_state_load outcome=complete source=local duration_ms="))
      << rejected.err;
  EXPECT_NE(rejected.err.find("\ntl-launch phase=spawn_handoff outcome=rejected source=rejected "
                              "duration_ms="),
            std::string::npos)
      << rejected.err;
  // The refusal text must be the very end, with no "Error: " line after it.
  EXPECT_TRUE(rejected.err.ends_with(
      "Session token rejected by auth server (likely expired or revoked).\nRun `tl login` to "
      "re-authenticate.\n"))
      << rejected.err;
  EXPECT_FALSE(std::filesystem::exists(home_.file("report")));
  // Pi's folder is absent too: the refusal comes before any extension is written.
  EXPECT_FALSE(std::filesystem::exists(home_.file("agent")));
  // A rejected token stays in place; the launch does not log the user out.
  EXPECT_EQ(home_.read(".tarnline/token"), "stale");
}

TEST_F(LaunchTest, ANodeTooOldForPiIsToldBeforeAnythingStarts) {
  const std::string node = home_.file("node-bin/node");
  // The install address in the advice is built from the auth host, here the test's own server.
  const std::string fix =
      "; install TL with its own Node: curl -fsSL " + account_.url() + "/tl/install.sh | sh\n";
  struct Case {
    std::string name, script, path, found;
  };
  // 22.18.9 fails against 22.19.0 because 18 is below 19 and the patch number no longer counts. A
  // node that answers nonsense with status 0 and one that exits with 3 get the same message. The
  // last case searches a folder that does not exist.
  const std::vector<Case> cases = {
      {"old", "echo v20.20.2", searchPath(), node + " is v20.20.2"},
      {"just too old", "echo v22.18.9", searchPath(), node + " is v22.18.9"},
      {"says nothing useful", "echo hello; exit 0", searchPath(),
       node + " does not say which version it is"},
      {"fails", "exit 3", searchPath(), node + " does not say which version it is"},
      {"none", "", home_.file("empty-bin"), "there is no node on the PATH"},
  };
  for (const auto& c : cases) {
    writeNode(c.script);
    auto r = tl({"--raw"}, {{"PATH", c.path}});
    EXPECT_EQ(r.exitCode, 1) << c.name;
    EXPECT_EQ(r.err, "Error: Pi 0.87.1 needs Node 22.19.0 or newer, but " + c.found + fix)
        << c.name;
    EXPECT_FALSE(std::filesystem::exists(home_.file("report"))) << c.name;
  }
}

TEST_F(LaunchTest, TheNodeVerdictIsRememberedForTheSameFile) {
  ASSERT_EQ(tl({"--raw"}).exitCode, 0);
  ASSERT_EQ(tl({"--raw"}).exitCode, 0);
  // Two launches but one run: the second used the stored verdict.
  EXPECT_EQ(nodeRuns(), 1);
  namespace fs = std::filesystem;
  // The mask leaves the permission bits, which must be exactly 0600.
  EXPECT_EQ(fs::status(home_.file(".tarnline/node-verdict")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // Another node in its place (other size) is asked again, and refused.
  writeNode("echo v20.20.2 # replaced");
  auto r = tl({"--raw"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find(" is v20.20.2; "), std::string::npos) << r.err;
  // One more run than before: the replaced file was asked, not judged by the old verdict.
  EXPECT_EQ(nodeRuns(), 2);
  // The version just at the line passes.
  writeNode("echo v22.19.0");
  // The limit is inclusive: 22.19.0 itself is new enough.
  EXPECT_EQ(tl({"--raw"}).exitCode, 0);
}

TEST_F(LaunchTest, AnExtensionsFolderOthersCouldChangeGetsNoFileAndPiTheLaunchersOwnCopy) {
  struct Case {
    std::string name;
    mode_t mode;
    uid_t owner;
    std::string why;  // empty: Pi's folder takes the file
  };
  const uid_t me = ::geteuid();
  const std::vector<Case> cases = {
      {"the user's own private folder", 0700, me, ""},
      {"a shared sticky folder", 01777, me, "is writable by other users"},
      {"a folder open to all", 0777, me, "is writable by other users"},
      {"another user's folder", 0755, 12346, "belongs to another user (uid 12346)"},
  };
  const std::string extensions = home_.file("agent/extensions");
  for (const auto& c : cases) {
    if (c.owner != me && me != 0) continue;  // giving a folder away needs root
    // A new folder for each case, outside the home, so that it can be reached through a link
    // alone.
    testing::ScratchDir elsewhere;
    const std::string folder = elsewhere.file("extensions");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    // mkdir's mode is cut by the umask, so the exact mode, such as 01777, has to be set
    // afterwards.
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    ASSERT_EQ(::chown(folder.c_str(), c.owner, c.owner), 0);
    // Clears the last case's link and files. remove_all deletes a link without following it, so
    // the folder behind it is not emptied.
    std::filesystem::remove_all(home_.file("agent"));
    std::filesystem::create_directories(home_.file("agent"));
    // The launcher finds a link here and has to judge the folder it leads to.
    std::filesystem::create_directory_symlink(folder, extensions);

    auto r = tl({"--raw"});
    EXPECT_EQ(r.exitCode, 0) << c.name << ": " << r.err;
    const auto args = linesWithPrefix(report(), "arg:");
    if (c.why.empty()) {
      EXPECT_EQ(r.err, "") << c.name;
      // Pi is given the path through the link, not the folder's real path.
      EXPECT_EQ(args, (std::vector<std::string>{"-e", extensions + "/tarnline.ts"})) << c.name;
      EXPECT_EQ(elsewhere.list("extensions"), std::vector<std::string>{"tarnline.ts"});
      continue;
    }
    // The warning names both the link and its target, so the user can see which folder is meant.
    EXPECT_EQ(r.err, "tl: warning: managed Pi provider was not reconciled: Pi extensions folder " +
                         extensions + " is a link to " + folder + ", which " + c.why +
                         "; link it to a folder of your own\n")
        << c.name;
    EXPECT_EQ(args,
              (std::vector<std::string>{"-e", home_.file(".tarnline/pi-tarn-codex/index.ts")}))
        << c.name;
    // Refusing the folder means writing nothing into it, not even for a moment that leaves a file
    // behind.
    EXPECT_TRUE(elsewhere.list("extensions").empty()) << c.name;
    // The launcher must not tighten the mode itself: a 0777 folder is still 0777 afterwards.
    EXPECT_EQ(std::filesystem::status(folder).permissions(),
              static_cast<std::filesystem::perms>(c.mode))
        << c.name;
  }
}

TEST_F(LaunchTest, NonInteractiveGateLaunchesWithDiagnosticsInOrder) {
  // Without --raw the launch goes through the gate, which has no terminal here and so goes
  // straight on to Pi.
  auto r = tl({}, {{"TL_LAUNCH_DIAGNOSTICS", "1"}});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  auto lines = linesWithPrefix(r.err, "tl-launch phase=");
  // At least two, not an exact count, as other phases may be logged between the first and the
  // last.
  ASSERT_GE(lines.size(), 2u) << r.err;
  EXPECT_TRUE(lines.front().starts_with("local_state_load outcome=complete source=local"));
  EXPECT_TRUE(lines.back().starts_with("spawn_handoff outcome=complete source=local"));
  EXPECT_TRUE(std::filesystem::exists(home_.file("report")));
}

TEST_F(LaunchTest, LaunchPickedOnTheWelcomeScreen) {
  auto e = env();
  e["TL_LAUNCH_DIAGNOSTICS"] = "1";
  // Standard error goes to a file, so the diagnostics can be read apart from what is drawn on the
  // screen.
  testing::PtyProcess tl({testing::tlBinary()}, e, home_.file("stderr"));
  // The address comes from the service's answer, so once it shows, the account check is done.
  // Pressing Enter earlier could put selection before auth_complete.
  ASSERT_TRUE(tl.waitFor("ann@example.com")) << tl.output();
  tl.send("\r");
  EXPECT_EQ(tl.wait(), 0);
  EXPECT_EQ(linesWithPrefix(report(), "arg:"),
            (std::vector<std::string>{"-e", home_.file("agent/extensions/tarnline.ts")}));
  auto lines = linesWithPrefix(home_.read("stderr"), "tl-launch phase=");
  std::vector<std::string> phases;
  // Cuts each line at its first space: "selection outcome=..." becomes "selection".
  for (const auto& line : lines) phases.push_back(line.substr(0, line.find(' ')));
  // The background phases land wherever they finished; the others keep
  // their order.
  auto at = [&](std::string_view phase) {
    // A phase that is not found gives the list's size, 6.
    return std::find(phases.begin(), phases.end(), phase) - phases.begin();
  };
  // Asserted first, because front, back and the 6 below depend on it.
  ASSERT_EQ(phases.size(), 6u) << home_.read("stderr");
  EXPECT_EQ(phases.front(), "local_state_load");
  EXPECT_LT(at("first_render"), at("selection"));
  EXPECT_LT(at("auth_complete"), at("selection"));
  // Less than 6 just means present; the update check may finish at any point.
  EXPECT_LT(at("update_complete"), 6);
  EXPECT_EQ(phases.back(), "spawn_handoff");
  termios t = tl.settings();
  // Line mode is on again after the launch, so the shell gets back a usable terminal.
  EXPECT_NE(t.c_lflag & ICANON, 0u);
}

}  // namespace
}  // namespace tl
