// Drives the built binary as a user would.
#include <unistd.h>

#include <system_error>

#include <gtest/gtest.h>

#include "support/http_server.h"
#include "support/run_process.h"
#include "support/scratch_dir.h"

namespace tl {
namespace {

using testing::ProcessResult;
using testing::runProcess;
using testing::ScratchDir;
using testing::tlBinary;

// Runs the built binary with a scratch home and checks what a user sees at the command line: exit
// status, standard output and error text. The tests go through tl(), which puts the binary's path
// before the arguments and sets a small fixed environment; the one about a missing home calls
// runProcess itself. What the home holds decides how far a command gets, so tests aimed at the
// parser first write a token to get past the sign-in gate.
class EntryTest : public ::testing::Test {
 protected:
  ProcessResult tl(std::vector<std::string> args) {
    args.insert(args.begin(), tlBinary());
    // Account checks that a gate starts in the background go nowhere.
    const std::string nowhere = "http://127.0.0.1:" + std::to_string(testing::closedLoopbackPort());
    return runProcess(args,
                      {.env = std::map<std::string, std::string>{{"HOME", home_.path()},
                                                                 {"PATH", "/usr/bin:/bin"},
                                                                 {"TERM", "dumb"},
                                                                 {"TL_ACCESS_CHECK_HOST", nowhere},
                                                                 {"TL_AUTH_HOST", nowhere}}});
  }
  ScratchDir home_;
};

TEST_F(EntryTest, VersionIsAnsweredAnywhereOnTheLine) {
  // The flag is answered after a command, after "--" and beside words the parser would refuse, so
  // it has to be looked for before any parsing.
  for (const auto& args : std::vector<std::vector<std::string>>{{"-v"},
                                                                {"--version"},
                                                                {"login", "-v"},
                                                                {"--", "--version"},
                                                                {"nonsense", "--raw", "-v"}}) {
    ProcessResult r = tl(args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "tl v0.2.73\n");
    EXPECT_EQ(r.err, "");
  }
  // Nothing else ran: no launcher home was created.
  EXPECT_TRUE(home_.list().empty());
}

TEST_F(EntryTest, HelpListsVisibleCommandsSortedAndHidesHiddenOnes) {
  // Without a terminal, the gate passes a signed-in user on to the parser.
  home_.write(".tarnline/token", "tok", 0600);
  ProcessResult r = tl({"--help"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(r.out.starts_with("tarnline\n\ntl launches Pi with your tarnline subscription"));
  EXPECT_NE(r.out.find("  # Launch the Pi console\n  tl\n"), std::string::npos);
  EXPECT_NE(r.out.find("  logout"), std::string::npos);
  EXPECT_NE(r.out.find("--raw"), std::string::npos);
  // The whole text is searched, so a hidden command may not be mentioned in an example or a
  // description either.
  EXPECT_EQ(r.out.find("pi-bootstrap"), std::string::npos);
  EXPECT_EQ(r.out.find("install-pi-runtime"), std::string::npos);
  // Listed names come in sorted order.
  const size_t commands = r.out.find("Available Commands:");
  ASSERT_NE(commands, std::string::npos);
  // The newline, indent and trailing space match a row of the list and not the word in running
  // text. The search starts at the heading because the examples above it are indented too.
  size_t help = r.out.find("\n  help ", commands);
  size_t logout = r.out.find("\n  logout ", commands);
  ASSERT_NE(help, std::string::npos);
  ASSERT_NE(logout, std::string::npos);
  EXPECT_LT(help, logout);
  EXPECT_EQ(tl({"help"}).out, r.out);
}

TEST_F(EntryTest, ParserErrorsPrintErrorLineOnlyAndExitOne) {
  // Without a token the gate would answer first and none of these lines would reach the parser.
  home_.write(".tarnline/token", "tok", 0600);
  struct Case {
    std::vector<std::string> args;
    std::string errContains;
  };
  // The second case shows that --raw is refused after logout, although the bare command takes it.
  const Case cases[] = {
      {{"--raw", "stray"}, "unknown command \"stray\" for \"tl\""},
      {{"logout", "--raw"}, "--raw"},
      {{"--no-such-flag"}, "--no-such-flag"},
  };
  for (const auto& c : cases) {
    ProcessResult r = tl(c.args);
    EXPECT_EQ(r.exitCode, 1) << c.args[0];
    EXPECT_TRUE(r.err.starts_with("Error: ")) << r.err;
    EXPECT_NE(r.err.find(c.errContains), std::string::npos) << r.err;
    // A parser error must not bring the usage text with it.
    EXPECT_EQ(r.err.find("Usage"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(EntryTest, LogoutRemovesCredentialsAndIgnoresArguments) {
  home_.write(".tarnline/token", "secret-token", 0600);
  home_.write(".tarnline/relay-ca.pem", "ca", 0600);
  ProcessResult r = tl({"logout", "extra", "args"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // Both the token and the relay certificate have to go; one left behind would keep this list from
  // being empty.
  EXPECT_TRUE(home_.list(".tarnline").empty());
  // And again with nothing left to remove.
  EXPECT_EQ(tl({"logout"}).exitCode, 0);
}

TEST_F(EntryTest, MissingHomeIsReportedThroughTheExitRule) {
  // HOME is set but empty, which must be treated like an undefined one. tl() cannot be used
  // because it fills in HOME.
  ProcessResult r =
      runProcess({tlBinary(), "logout"}, {.env = std::map<std::string, std::string>{{"HOME", ""}}});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error: logout failed: cannot determine home dir: $HOME is not defined\n");
}

// A failure that arrives as an exception ends tl like an error value: one
// "Error: " line and status 1, never abort's signal. Here the thread that the
// launch's account check runs on is refused, for an ordinary user limited to
// one process.
TEST_F(EntryTest, AnExceptionEndsTlWithTheErrorLineAndStatusOne) {
  constexpr uid_t kUser = 12345;
  ASSERT_EQ(::chown(home_.path().c_str(), kUser, kUser), 0);
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(testing::closedLoopbackPort());
  ProcessResult r = runProcess(
      {"/usr/bin/setpriv", "--reuid=" + std::to_string(kUser), "--regid=" + std::to_string(kUser),
       "--clear-groups", "/usr/bin/prlimit", "--nproc=1", "--", tlBinary(), "--non-interactive"},
      {.env = std::map<std::string, std::string>{{"HOME", home_.path()},
                                                 {"PATH", "/usr/bin:/bin"},
                                                 {"TERM", "dumb"},
                                                 {"TL_ACCESS_CHECK_HOST", nowhere},
                                                 {"TL_AUTH_HOST", nowhere},
                                                 // The leak check at exit needs a thread too.
                                                 {"ASAN_OPTIONS", "detect_leaks=0"}}});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(r.err,
            std::string("Error: ") +
                std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again))
                    .what() +
                "\n");
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace tl
