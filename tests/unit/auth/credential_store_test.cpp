/*
 * Checks saving, loading, restoring and wiping a login token kept as one file in a private folder
 * under a scratch home. Saves run through saveToken or through saveWithOps, which takes the file
 * operations as a parameter; several tests pass it a wrapper that counts renames and folder syncs
 * and can fail one chosen call. The tests then look at the token read back, at the modes and at
 * the folder listing, where a leftover backup or temporary file would show up as an extra name.
 */
#include "auth/credential_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>

#include <gtest/gtest.h>

#include "base/files.h"
#include "support/scratch_dir.h"

namespace tl::auth {
namespace {

using testing::ScratchDir;

class CredentialStoreTest : public ::testing::Test {
 protected:
  std::string dir() const { return home_.file(".tarnline"); }
  std::string path() const { return home_.file(".tarnline/token"); }
  // The mask drops the file type bits but keeps the sticky bit, so a folder set to 01777 reads
  // back as 01777.
  mode_t modeOf(const std::string& p) const { return statPath(p)->st_mode & 07777; }
  std::vector<std::string> entries() const { return home_.list(".tarnline"); }

  // Has to stay above launcher_, whose initializer calls home_.path(): members are initialized in
  // declaration order.
  ScratchDir home_;
  config::LauncherHome launcher_ = config::resolveLauncherHome(home_.path());
};

// Real operations, counting folder syncs, with one chosen call failing.
struct FaultyOps {
  // The digit is the call's position among calls of its kind on this object, so exactly one call
  // fails. Left unset, nothing fails and the object only counts.
  std::string failAt;  // "write", "fileSync", "rename1", "rename2", "dirSync1", "dirSync2"
  int renames = 0;
  int dirSyncs = 0;
  // The returned operations hold copies of the real ones but reach failAt and the counters through
  // this object, so it has to outlive them.
  CredentialOps ops() {
    CredentialOps real = realCredentialOps();
    CredentialOps ops = real;
    auto injected = [](const char* what) { return fail(systemError(what, "", EIO)); };
    ops.write = [=, this](int fd, std::string_view data, const std::string& p) -> Result<void> {
      if (failAt == "write") return injected("write");
      return real.write(fd, data, p);
    };
    ops.fileSync = [=, this](int fd, const std::string& p) -> Result<void> {
      if (failAt == "fileSync") return injected("fsync");
      return real.fileSync(fd, p);
    };
    ops.rename = [=, this](const std::string& a, const std::string& b) -> Result<void> {
      // The counter goes up before the comparison, so the first rename is rename1. With failAt set
      // to rename1 that call reports EIO without renaming anything, while the next one compares as
      // rename2 and runs for real, as would a rename made while rolling back.
      if (failAt == "rename" + std::to_string(++renames)) return injected("rename");
      return real.rename(a, b);
    };
    ops.dirSync = [=, this](const std::string& d) -> Result<void> {
      if (failAt == "dirSync" + std::to_string(++dirSyncs)) return injected("fsync");
      return real.dirSync(d);
    };
    return ops;
  }
};

TEST_F(CredentialStoreTest, FirstSaveCreatesPrivateFolderAndFile) {
  FaultyOps counting;
  ASSERT_TRUE(saveWithOps(path(), "tok-1", counting.ops()));
  EXPECT_EQ(modeOf(dir()), 0700u);
  EXPECT_EQ(modeOf(path()), 0600u);
  EXPECT_EQ(*loadToken(launcher_), "tok-1");
  EXPECT_EQ(counting.dirSyncs, 1);
  EXPECT_EQ(counting.renames, 1);  // no backup without a previous token
  EXPECT_EQ(entries(), std::vector<std::string>{"token"});
}

TEST_F(CredentialStoreTest, ReplacementSecuresFolderAndKeepsBytesExactly) {
  ASSERT_TRUE(makeDirs(dir(), 0755));
  // The umask may have narrowed the mode given to makeDirs. Under umask 077 the folder could
  // already be 0700, and the check after the save would prove nothing.
  ASSERT_TRUE(chmodPath(dir(), 0755));
  ASSERT_TRUE(saveToken(launcher_, "old"));
  EXPECT_EQ(modeOf(dir()), 0700u);

  FaultyOps counting;
  ASSERT_TRUE(saveWithOps(path(), "new\n", counting.ops()));
  EXPECT_EQ(*loadToken(launcher_), "new\n");
  // A replacement takes one rename more than a first save, for the old token's backup, and one
  // folder sync more, for the backup's cleanup: 2 and 2 here against 1 and 1.
  EXPECT_EQ(counting.renames, 2);
  EXPECT_EQ(counting.dirSyncs, 2);
  EXPECT_EQ(entries(), std::vector<std::string>{"token"});

  // An empty token is stored and read back without error, so a successful load alone does not mean
  // the token can be used; hasUsableToken tells the two apart.
  ASSERT_TRUE(saveToken(launcher_, ""));
  EXPECT_EQ(*loadToken(launcher_), "");
  EXPECT_FALSE(hasUsableToken(loadToken(launcher_)));
}

// A folder of the user's own that others can only read, such as 0755, is narrowed to 0700 by a
// save. One that others can write to or own is refused instead, and its mode has to stay as found.
TEST_F(CredentialStoreTest, FolderOthersCouldChangeIsRefusedAndNeverNarrowed) {
  struct Case {
    std::string name;
    mode_t mode;
    uid_t owner;
    std::string why;
  };
  const Case cases[] = {
      {"open to all", 0777, ::geteuid(), "is writable by other users"},
      {"shared and sticky", 01777, ::geteuid(), "is writable by other users"},
      {"group-writable", 0770, ::geteuid(), "is writable by other users"},
      {"another user's", 0700, 12346, "belongs to another user (uid 12346)"},
  };
  for (const auto& c : cases) {
    if (c.owner != ::geteuid() && ::geteuid() != 0) continue;  // giving away needs root
    for (bool linked : {false, true}) {
      ScratchDir scratch;
      // The folder itself, or a link the user made in its place.
      const std::string folder = linked ? scratch.file("elsewhere") : dir();
      ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
      if (linked) {
        ASSERT_EQ(::symlink(folder.c_str(), dir().c_str()), 0);
      }
      // mkdir filters its mode through the umask and chmod does not, so modes such as 0777 are set
      // exactly here.
      ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
      ASSERT_EQ(::chown(folder.c_str(), c.owner, c.owner), 0);

      auto saved = saveWithOps(path(), "tok", realCredentialOps());
      ASSERT_FALSE(saved) << c.name;
      // Used only when there is no link: 0770 leads to the chmod go-w advice, uid 12346 to the mv
      // advice. With a link, both give way to linking a different folder.
      const std::string fix = c.owner != ::geteuid()
                                  ? "; move it aside: mv " + dir() + " " + dir() + ".foreign"
                                  : "; run: chmod go-w " + dir();
      EXPECT_EQ(saved.error().message(),
                "cannot secure credential directory: " +
                    (linked ? dir() + " is a link to " + folder + ", which " + c.why +
                                  "; link it to a folder of your own"
                            : dir() + " " + c.why + fix))
          << c.name;
      EXPECT_EQ(modeOf(folder), c.mode) << c.name;
      EXPECT_FALSE(pathExists(joinPath(folder, "token"))) << c.name;
      // Frees the name for the next round, where mkdir or symlink would otherwise fail because it
      // exists.
      ASSERT_TRUE(removeAll(dir()));
    }
  }
}

TEST_F(CredentialStoreTest, LinkToTheUsersOwnFolderIsFollowedAndNothingChangedThroughIt) {
  ScratchDir dotfiles;
  const std::string folder = dotfiles.file("tarnline");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  // The same 0755 on a folder that is not behind a link would be tightened to 0700 by the save.
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  ASSERT_EQ(::symlink(folder.c_str(), dir().c_str()), 0);
  ASSERT_TRUE(saveWithOps(path(), "tok", realCredentialOps()));
  EXPECT_EQ(dotfiles.read("tarnline/token"), "tok");
  EXPECT_EQ(modeOf(dotfiles.file("tarnline/token")), 0600u);
  EXPECT_EQ(modeOf(folder), 0755u) << "the folder behind the link keeps the user's mode";
  EXPECT_TRUE(S_ISLNK(lstatPath(dir())->st_mode)) << "the link stays";
}

TEST_F(CredentialStoreTest, EveryFailedStepLeavesThePreviousTokenAndNoLeftovers) {
  struct Case {
    std::string failAt;
    std::string messagePrefix;
  };
  const Case cases[] = {
      {"write", "cannot write credential replacement: write: input/output error"},
      {"fileSync", "cannot sync credential replacement: fsync: input/output error"},
      {"rename1", "cannot back up previous credential: rename: input/output error"},
      {"rename2", "cannot install credential replacement: rename: input/output error"},
      {"dirSync1", "cannot sync credential directory: fsync: input/output error"},
      {"dirSync2", "cannot sync credential backup cleanup: fsync: input/output error"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(saveToken(launcher_, "previous"));
    // A new object each round starts the counters at zero, so rename2 means the second rename of
    // this save, not of the whole test.
    FaultyOps faulty{.failAt = c.failAt};
    auto r = saveWithOps(path(), "replacement", faulty.ops());
    ASSERT_FALSE(r) << c.failAt;
    EXPECT_EQ(r.error().message(), c.messagePrefix) << c.failAt;
    // The earlier token has to come back whichever step fails, even the sync that follows the
    // backup's cleanup.
    EXPECT_EQ(*loadToken(launcher_), "previous") << c.failAt;
    EXPECT_EQ(modeOf(path()), 0600u) << c.failAt;
    EXPECT_EQ(entries(), std::vector<std::string>{"token"}) << c.failAt;
  }
}

// With no earlier token to put back, undoing the save means leaving no file at all, and loading
// then gives the same error as before any login.
TEST_F(CredentialStoreTest, FailedFirstSaveRollsBackToNoToken) {
  FaultyOps faulty{.failAt = "dirSync1"};
  auto r = saveWithOps(path(), "tok", faulty.ops());
  ASSERT_FALSE(r);
  EXPECT_TRUE(loadToken(launcher_).error().is(ErrNotLoggedIn()));
  EXPECT_TRUE(entries().empty());
}

TEST_F(CredentialStoreTest, UnreadableOrMisplacedFilesAreReportedNotCrashed) {
  // A folder where the token file should be.
  ASSERT_TRUE(makeDirs(path(), 0700));
  auto saved = saveToken(launcher_, "tok");
  ASSERT_FALSE(saved);
  // A save reads the old token before it replaces it, so a folder in the token's place stops it at
  // that point.
  EXPECT_TRUE(saved.error().message().starts_with("cannot read previous credential: "));
  auto loaded = loadToken(launcher_);
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().message().starts_with("cannot read token file: "));

  // A file where the folder should be.
  ASSERT_TRUE(removeAll(dir()));
  home_.write(".tarnline", "not a folder");
  auto blocked = saveToken(launcher_, "tok");
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().message().starts_with("cannot create credential directory: "));
}

TEST_F(CredentialStoreTest, OnlyARegularFileOfBoundedSizeIsReadAsTheToken) {
  struct Case {
    const char* name;
    // Returns void because a failing ASSERT_EQ leaves its function with a plain return.
    std::function<void()> place;
    std::string errorSuffix;  // empty: the token "tok" is read
  };
  // Reading /dev/urandom would never reach an end, and a blocking open of the FIFO would wait for
  // a writer. The two sizes pin the limit from both sides: 65537 bytes are refused, 65536 are
  // read.
  const Case cases[] = {
      {"link to /dev/urandom", [&] { ASSERT_EQ(::symlink("/dev/urandom", path().c_str()), 0); },
       " is not a regular file"},
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(path().c_str(), 0600), 0); }, " is not a regular file"},
      {"oversized file",
       [&] { home_.write(".tarnline/token", std::string(kTokenFileLimit + 1, 'x'), 0600); },
       " is larger than 65536 bytes"},
      {"file of exactly the limit",
       [&] { home_.write(".tarnline/token", std::string(kTokenFileLimit, 'x'), 0600); }, ""},
      {"link to a regular file",
       [&] {
         // The target sits outside the token folder, so removing that folder at the end of the
         // round takes only the link.
         home_.write("elsewhere", "tok", 0600);
         ASSERT_EQ(::symlink(home_.file("elsewhere").c_str(), path().c_str()), 0);
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(makeDirs(dir(), 0700));
    c.place();
    auto loaded = loadToken(launcher_);
    if (c.errorSuffix.empty()) {
      ASSERT_TRUE(loaded) << loaded.error().message();
      // Accepted files differ in content, 65536 times x in one and tok in the other, so the shared
      // check is only that something was read.
      EXPECT_FALSE(loaded->empty());
    } else {
      ASSERT_FALSE(loaded);
      EXPECT_EQ(loaded.error().message(), "cannot read token file: " + path() + c.errorSuffix);
    }
    ASSERT_TRUE(removeAll(dir()));
  }
}

TEST_F(CredentialStoreTest, RealRenameFailureKeepsThePreviousToken) {
  ASSERT_TRUE(saveToken(launcher_, "previous"));
  // An immutable token file cannot be moved aside: a real failure mid-replacement.
  const std::string lock = "chattr +i '" + path() + "' 2>/dev/null";
  // Setting the flag takes privileges and a file system that supports it, so the test is skipped
  // where either is lacking.
  if (std::system(lock.c_str()) != 0) GTEST_SKIP() << "chattr +i is not available here";
  auto r = saveToken(launcher_, "replacement");
  // Lifts the flag before an assertion can end the test, since an immutable file would also block
  // removal of the scratch home.
  std::ignore = std::system(("chattr -i '" + path() + "'").c_str());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("cannot back up previous credential: "))
      << r.error().message();
  EXPECT_EQ(*loadToken(launcher_), "previous");
  EXPECT_EQ(entries(), std::vector<std::string>{"token"});
}

TEST_F(CredentialStoreTest, LoadAndWipeReportMissingStateAndHome) {
  auto loaded = loadToken(launcher_);
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().is(ErrNotLoggedIn()));
  EXPECT_EQ(loaded.error().message(), "not logged in — run: tl login");
  // Wiping when nothing is stored counts as success.
  EXPECT_TRUE(wipeToken(launcher_));

  ASSERT_TRUE(saveToken(launcher_, "tok"));
  home_.write(".tarnline/relay-ca.pem", "ca");
  home_.write(".tarnline/other", "kept");
  ASSERT_TRUE(wipeToken(launcher_));
  // A wipe takes the token and relay-ca.pem by name, so an unrelated file survives and the folder
  // with it.
  EXPECT_EQ(entries(), std::vector<std::string>{"other"});

  // A token entry that cannot be removed stops the loop before relay-ca.pem.
  home_.write(".tarnline/token/inside", "x");
  home_.write(".tarnline/relay-ca.pem", "ca");
  // The token name now belongs to a folder with a file in it, which a plain, non-recursive remove
  // refuses.
  auto wiped = wipeToken(launcher_);
  ASSERT_FALSE(wiped);
  EXPECT_TRUE(wiped.error().message().starts_with("cannot remove token: "))
      << wiped.error().message();
  EXPECT_TRUE(pathExists(home_.file(".tarnline/relay-ca.pem")));

  // With no home set, saving, loading and wiping all have to fail with the same message instead of
  // picking some other path.
  const config::LauncherHome none{};
  for (const auto& err :
       {saveToken(none, "x").error(), loadToken(none).error(), wipeToken(none).error()}) {
    EXPECT_EQ(err.message(), "cannot determine home dir: $HOME is not defined");
  }
}

TEST_F(CredentialStoreTest, RestoreCredentialRewritesThroughAPrivateTemporary) {
  ASSERT_TRUE(makeDirs(dir(), 0700));
  ASSERT_TRUE(restoreCredential(path(), "restored"));
  EXPECT_EQ(*loadToken(launcher_), "restored");
  EXPECT_EQ(modeOf(path()), 0600u);
  // A single entry shows that no temporary stays beside the token.
  EXPECT_EQ(entries(), std::vector<std::string>{"token"});
}

}  // namespace
}  // namespace tl::auth
