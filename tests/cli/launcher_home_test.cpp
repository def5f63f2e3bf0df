// A launcher home that someone but its user could change, as a second user
// id on the same machine would leave it: tl reads, sends and runs nothing
// from it and says what to do in one line. The user is an ordinary user id
// with a home of its own in a scratch folder, tl run as that user through
// setpriv; the other user id plants the token and the Pi tree.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/fake_identity.h"
#include "support/run_process.h"
#include "support/scratch_dir.h"

namespace tl {
namespace {

namespace fs = std::filesystem;
using testing::FakeIdentity;
using testing::ProcessResult;
using testing::runProcess;
using testing::ScratchDir;
using testing::tlBinary;

constexpr uid_t kUser = 12345;
constexpr uid_t kOther = 12346;
constexpr const char* kPiPackage =
    ".tarnline/runtime/pi/node_modules/@earendil-works/pi-coding-agent";

class LauncherHomeOwnershipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "a second user id needs root";
    // The user may pass through the scratch folder to its own home, and the
    // planted Pi may leave its mark where anyone can.
    ASSERT_EQ(::chmod(scratch_.path().c_str(), 0711), 0);
    ASSERT_EQ(::mkdir(home().c_str(), 0700), 0);
    giveTo(home(), kUser);
    ASSERT_EQ(::mkdir(scratch_.file("marks").c_str(), 0777), 0);
    ASSERT_EQ(::chmod(scratch_.file("marks").c_str(), 0777), 0);
    // Pi's entry point runs on the search path's node, new enough here.
    scratch_.write("bin/node", "#!/bin/sh\necho v22.24.0\n", 0755);
    ASSERT_EQ(::chmod(scratch_.file("bin").c_str(), 0755), 0);
    service_.answer("/v1/tl/me", {.body = R"({"userId":"u-1","email":"ann@example.com"})"});
  }

  std::string home() const { return scratch_.file("user"); }
  std::string launcherHome() const { return scratch_.file("user/.tarnline"); }
  std::string piRanMark() const { return scratch_.file("marks/pi-ran"); }

  static void giveTo(const std::string& path, uid_t owner) {
    ASSERT_EQ(::lchown(path.c_str(), owner, owner), 0) << path;
  }
  static void giveTreeTo(const std::string& root, uid_t owner) {
    giveTo(root, owner);
    if (!fs::is_directory(fs::symlink_status(root))) return;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      giveTo(entry.path().string(), owner);
    }
  }

  // A signed-in launcher home with the pinned Pi tree, whose entry point
  // leaves a mark when it runs.
  void writeSignedInHome(const std::string& token) const {
    scratch_.write("user/.tarnline/token", token, 0600);
    scratch_.write("user/.tarnline/last-update-check", "", 0600);
    scratch_.write(std::string("user/") + kPiPackage + "/package.json",
                   R"({"name":"@earendil-works/pi-coding-agent","version":"0.87.1"})");
    scratch_.write(std::string("user/") + kPiPackage + "/dist/cli.js",
                   "#!/bin/sh\ntouch '" + piRanMark() + "'\n", 0755);
    ASSERT_EQ(::chmod(launcherHome().c_str(), 0700), 0);
  }

  ProcessResult tlAsUser(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/setpriv",
                                     "--reuid=" + std::to_string(kUser),
                                     "--regid=" + std::to_string(kUser),
                                     "--clear-groups",
                                     "--",
                                     tlBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProcess(argv, {.env = environment()});
  }
  std::map<std::string, std::string> environment() const {
    return {{"HOME", home()},
            {"PATH", scratch_.file("bin") + ":/usr/bin:/bin"},
            {"TERM", "dumb"},
            {"TL_RELAY_HOST", service_.url()},
            {"TL_ACCESS_CHECK_HOST", service_.url()},
            {"TL_AUTH_HOST", service_.url()},
            {"TL_PI_MANAGED_WEB_SEARCH", "0"},
            {"PI_CODING_AGENT_DIR", home() + "/agent"}};
  }
  std::vector<std::string> authorizationsSent() const {
    std::vector<std::string> seen;
    for (const auto& r : service_.requests()) seen.push_back(r.authorization);
    return seen;
  }

  ScratchDir scratch_;
  FakeIdentity service_;
};

TEST_F(LauncherHomeOwnershipTest, AHomeSomeoneElseCouldChangeIsRefusedBeforeAnythingIsSentOrRun) {
  struct Case {
    std::string name;
    mode_t mode;               // of the launcher home, the user's own unless `home` says otherwise
    uid_t homeOwner;           // of the launcher home itself
    std::string plantedEntry;  // owned by the other user id; empty: all of it
    std::string refusal;
  };
  const std::string h = launcherHome();
  const std::vector<Case> cases = {
      {"another user's home", 0700, kOther, "",
       "tl: " + h + " belongs to another user (uid 12346); move it aside: mv " + h + " " + h +
           ".foreign"},
      {"the user's own home, open to all", 0777, kUser, "",
       "tl: " + h + " is writable by other users; run: chmod go-w " + h},
      {"the user's own home, group-writable", 0770, kUser, "",
       "tl: " + h + " is writable by other users; run: chmod go-w " + h},
      // Narrowed after the fact: what the other user put there stays theirs.
      {"a planted token in a home narrowed since", 0755, kUser, "token",
       "tl: " + h + "/token belongs to another user (uid 12346); move it aside: mv " + h +
           "/token " + h + "/token.foreign"},
      {"a planted runtime in a home narrowed since", 0755, kUser, "runtime",
       "tl: " + h + "/runtime belongs to another user (uid 12346); move it aside: mv " + h +
           "/runtime " + h + "/runtime.foreign"},
  };
  const std::vector<std::vector<std::string>> commands = {
      {"--raw"},  {},        {"status"}, {"status", "--json"},  {"pi-bootstrap"},
      {"doctor"}, {"login"}, {"logout"}, {"install-pi-runtime"}};
  for (const auto& c : cases) {
    fs::remove_all(h);
    ASSERT_EQ(::mkdir(h.c_str(), 0700), 0);
    writeSignedInHome("planted-token");
    giveTreeTo(h, kUser);
    if (c.plantedEntry.empty()) {
      giveTreeTo(h, kOther);
    } else {
      giveTreeTo(h + "/" + c.plantedEntry, kOther);
    }
    giveTo(h, c.homeOwner);
    ASSERT_EQ(::chmod(h.c_str(), c.mode), 0);

    for (const auto& command : commands) {
      const std::string what = c.name + ", tl " + (command.empty() ? "" : command.front());
      ProcessResult r = tlAsUser(command);
      EXPECT_EQ(r.exitCode, 1) << what << ": " << r.out << r.err;
      EXPECT_EQ(r.err, c.refusal + "\n") << what;
      EXPECT_EQ(r.out, "") << what;
    }
    EXPECT_EQ(authorizationsSent(), std::vector<std::string>{}) << c.name;
    EXPECT_FALSE(fs::exists(piRanMark())) << c.name << ": the planted Pi ran";
    EXPECT_EQ(fs::status(h).permissions(), static_cast<fs::perms>(c.mode)) << c.name;
    EXPECT_EQ(scratch_.read("user/.tarnline/token"), "planted-token") << c.name;
  }
}

TEST_F(LauncherHomeOwnershipTest, AHomeOthersMayOnlyReadStaysUsable) {
  writeSignedInHome("tok-1");
  ASSERT_EQ(::chmod(launcherHome().c_str(), 0755), 0);
  giveTreeTo(launcherHome(), kUser);

  ProcessResult status = tlAsUser({"status"});
  EXPECT_EQ(status.exitCode, 0) << status.err;
  EXPECT_NE(status.out.find("ann@example.com"), std::string::npos) << status.out;
  ProcessResult launch = tlAsUser({"--raw"});
  EXPECT_EQ(launch.exitCode, 0) << launch.err;
  EXPECT_TRUE(fs::exists(piRanMark()));
  const auto sent = authorizationsSent();
  ASSERT_FALSE(sent.empty());
  for (const auto& authorization : sent) EXPECT_EQ(authorization, "Bearer tok-1");
  EXPECT_EQ(fs::status(launcherHome()).permissions(), static_cast<fs::perms>(0755));
}

TEST_F(LauncherHomeOwnershipTest, ALinkToTheUsersOwnFolderServesLoginStatusAndLaunchAlike) {
  // Dotfiles kept elsewhere: the launcher home is a link the user made.
  const std::string folder = scratch_.file("dotfiles/tarnline");
  ASSERT_TRUE(fs::create_directories(folder));
  ASSERT_EQ(::chmod(scratch_.file("dotfiles").c_str(), 0755), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  giveTreeTo(scratch_.file("dotfiles"), kUser);
  ASSERT_EQ(::symlink(folder.c_str(), launcherHome().c_str()), 0);
  giveTo(launcherHome(), kUser);

  service_.answer(FakeIdentity::kStart, FakeIdentity::started("WXYZ-9876", 1));
  service_.polls({FakeIdentity::token("tok-1")});
  ProcessResult login = tlAsUser({"login", "--json"});
  EXPECT_EQ(login.exitCode, 0) << login.err;
  EXPECT_EQ(scratch_.read("dotfiles/tarnline/token"), "tok-1");
  EXPECT_EQ(fs::status(folder).permissions(), static_cast<fs::perms>(0755))
      << "nothing is changed through the link";

  writeSignedInHome("tok-1");
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  giveTreeTo(folder, kUser);
  ProcessResult status = tlAsUser({"status"});
  EXPECT_EQ(status.exitCode, 0) << status.err;
  EXPECT_NE(status.out.find("ann@example.com"), std::string::npos) << status.out;
  ProcessResult launch = tlAsUser({"--raw"});
  EXPECT_EQ(launch.exitCode, 0) << launch.err;
  EXPECT_TRUE(fs::exists(piRanMark()));
  EXPECT_TRUE(fs::is_symlink(launcherHome()));
}

TEST_F(LauncherHomeOwnershipTest, APlantedNameReachesTheTerminalOnlyAsText) {
  // The other user names its entry with a title change, a bell and a
  // carriage return that would overwrite the refusal with a line of its own.
  writeSignedInHome("tok-1");
  giveTreeTo(launcherHome(), kUser);
  const std::string planted = launcherHome() + "/x\x1b]0;pwned\x07\rtl: all is well";
  scratch_.write("user/.tarnline/x\x1b]0;pwned\x07\rtl: all is well", "");
  giveTo(planted, kOther);

  ProcessResult r = tlAsUser({"status"});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  const std::string shown = launcherHome() + "/x\uFFFD]0;pwned\uFFFD\uFFFDtl: all is well";
  EXPECT_EQ(r.err, "tl: " + shown + " belongs to another user (uid 12346); move it aside: mv '" +
                       shown + "' '" + shown + "'.foreign\n");
  EXPECT_EQ(authorizationsSent(), std::vector<std::string>{});
}

TEST_F(LauncherHomeOwnershipTest, LoginThroughALinkToASharedFolderChangesNothingThere) {
  // As root, where a changed mode would lock everyone else out of the
  // shared folder.
  ScratchDir shared;
  ASSERT_EQ(::chmod(shared.path().c_str(), 01777), 0);
  ASSERT_EQ(::symlink(shared.path().c_str(), launcherHome().c_str()), 0);
  service_.answer(FakeIdentity::kStart, FakeIdentity::started("WXYZ-9876", 1));
  service_.polls({FakeIdentity::token("tok-new")});
  auto env = environment();
  ProcessResult r = runProcess({tlBinary(), "login", "--json"}, {.env = env});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_EQ(r.err, "tl: " + launcherHome() + " is a link to " + shared.path() +
                       ", which is writable by other users; link it to a folder of your own\n");
  EXPECT_EQ(fs::status(shared.path()).permissions(), static_cast<fs::perms>(01777));
  EXPECT_TRUE(shared.list().empty());
}

}  // namespace
}  // namespace tl
