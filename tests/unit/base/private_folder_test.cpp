/*
 * Checks which folders count as the user's own, working on real folders, links and modes inside a
 * scratch directory. Small helpers set up a folder with an exact mode, read a mode back and pull
 * the refusal payload out of a failed result. The tests look at the payload for the reason and at
 * the error message for the shell command or advice the user is given. Modes are read again after
 * a call, because opening or refusing must leave the folder as it was. Cases with a foreign owner
 * run only as root, since only root can give a file away.
 */
#include "base/private_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "base/files.h"
#include "support/scratch_dir.h"

namespace tl {
namespace {

using testing::ScratchDir;

// Must differ from the uid running the tests. The number is also spelled out in the expected
// foreign-owner message, so the two have to change together.
constexpr uid_t otherUser = 12346;

// Reads the link itself rather than its target, and keeps the sticky and set-id bits along with
// the permissions, so 01777 compares as 01777. The path must exist, because the status is
// dereferenced unchecked.
mode_t modeOf(const std::string& path) {
  return lstatPath(path)->st_mode & 07777;
}

// Takes two steps because mkdir's mode is cut by the umask: under 022 a request for 0777 would
// give 0755. The chmod afterwards sets the exact bits. The name must be new within the scratch
// folder, or mkdir fails.
std::string folderWithMode(const ScratchDir& scratch, const std::string& name, mode_t mode) {
  const std::string path = scratch.file(name);
  EXPECT_EQ(::mkdir(path.c_str(), 0700), 0);
  EXPECT_EQ(::chmod(path.c_str(), mode), 0);
  return path;
}

// Null both on success and on an error of another kind, so a non-null result proves a refusal on
// grounds of trust. The payload belongs to the error, so callers keep the result in a variable
// while they use the pointer.
const UntrustedPathPayload* refusalOf(const Result<DirHandle>& opened) {
  return opened ? nullptr : opened.error().find<UntrustedPathPayload>();
}

TEST(UsersFolderTest, OwnFolderWritableOnlyByTheUserIsAcceptedWhateverElseMayRead) {
  ScratchDir scratch;
  // Not one of these modes has a bit of 022 set. 0500 shows that the owner lacking write
  // permission is no ground for refusal either.
  for (mode_t mode : {0700, 0750, 0755, 0711, 0500}) {
    // The mode is written in decimal here, so 0700 gives "own-448"; it only has to make the names
    // distinct.
    const std::string path = folderWithMode(scratch, "own-" + std::to_string(mode), mode);
    auto opened = openUsersFolder(path);
    ASSERT_TRUE(opened) << std::oct << mode << ": " << opened.error().message();
    EXPECT_EQ(modeOf(path), mode) << "opening never changes the mode";
  }
}

TEST(UsersFolderTest, FolderOthersCanWriteIsRefusedWithTheFixAndLeftAsItWas) {
  ScratchDir scratch;
  // One write bit is enough: 0720 has only the group's and 0702 only the others'. The sticky bit
  // in 01777 does not excuse a folder that everyone may write to.
  for (mode_t mode : {0777, 0770, 0707, 01777, 0720, 0702}) {
    const std::string path = folderWithMode(scratch, "open-" + std::to_string(mode), mode);
    auto opened = openUsersFolder(path);
    const auto* refusal = refusalOf(opened);
    ASSERT_NE(refusal, nullptr) << std::oct << mode;
    EXPECT_EQ(refusal->reason, UntrustedReason::WritableByOthers);
    EXPECT_EQ(opened.error().message(),
              path + " is writable by other users; run: chmod go-w " + path);
    EXPECT_EQ(modeOf(path), mode);
  }
}

TEST(UsersFolderTest, FolderOfAnotherUserIsRefusedNamingTheOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder away needs root";
  ScratchDir scratch;
  const std::string path = folderWithMode(scratch, "foreign", 0700);
  ASSERT_EQ(::chown(path.c_str(), otherUser, otherUser), 0);
  // Making a folder must not take over one that already exists under another owner, so both
  // functions have to give the same refusal. The list compiles only while they share one
  // signature.
  for (const auto& open : {openUsersFolder, makeUsersFolder}) {
    auto opened = open(path);
    const auto* refusal = refusalOf(opened);
    ASSERT_NE(refusal, nullptr);
    EXPECT_EQ(refusal->reason, UntrustedReason::ForeignOwner);
    EXPECT_EQ(refusal->owner, otherUser);
    EXPECT_EQ(opened.error().message(), path +
                                            " belongs to another user (uid 12346); move it "
                                            "aside: mv " +
                                            path + " " + path + ".foreign");
  }
}

TEST(UsersFolderTest, PathsThatAreNotOneShellWordAreQuotedInTheFix) {
  ScratchDir scratch;
  const std::string path = folderWithMode(scratch, "it's mine", 0777);
  auto opened = openUsersFolder(path);
  ASSERT_FALSE(opened);
  // The path is plain where the sentence names it and quoted only inside the command. A single
  // quote cannot be escaped within single quotes, so the quoting closes, adds \' and opens again:
  // it's becomes 'it'\''s'.
  EXPECT_EQ(opened.error().message(), path + " is writable by other users; run: chmod go-w '" +
                                          scratch.path() + "/it'\\''s mine'");
}

TEST(UsersFolderTest, LinkInPlaceOfTheFolderIsNeitherFollowedNorChanged) {
  ScratchDir scratch;
  // Like the shared temporary folder: everyone may write, the sticky bit set.
  const std::string shared = folderWithMode(scratch, "shared", 01777);
  const std::string link = scratch.file("home");
  ASSERT_EQ(::symlink(shared.c_str(), link.c_str()), 0);
  for (const auto& open : {openUsersFolder, makeUsersFolder}) {
    auto opened = open(link);
    ASSERT_FALSE(opened);
    // Had the link been followed, the 01777 target would have been refused as writable by others.
    // ELOOP shows that it was turned down for being a link.
    EXPECT_EQ(systemErrno(opened.error()), ELOOP) << opened.error().message();
  }
  EXPECT_EQ(modeOf(shared), 01777u);
}

TEST(UsersFolderTest, BehindALinkTheFolderItLeadsToIsCheckedAndTheFixIsToTheLink) {
  ScratchDir scratch;
  const std::string own = folderWithMode(scratch, "own", 0755);
  const std::string shared = folderWithMode(scratch, "shared", 01777);
  const std::string link = scratch.file("home");
  ASSERT_EQ(::symlink(own.c_str(), link.c_str()), 0);
  auto opened = openUsersFolderBehindLinks(link);
  ASSERT_TRUE(opened) << opened.error().message();
  // The handle carries the path of the folder reached, not that of the link.
  EXPECT_EQ(opened->path(), own);

  // symlink does not replace an existing name, so the old link has to go first.
  ASSERT_EQ(::unlink(link.c_str()), 0);
  ASSERT_EQ(::symlink(shared.c_str(), link.c_str()), 0);
  auto refused = openUsersFolderBehindLinks(link);
  ASSERT_NE(refusalOf(refused), nullptr);
  EXPECT_EQ(refused.error().message(), link + " is a link to " + shared +
                                           ", which is writable by other users; link it to a "
                                           "folder of your own");
  EXPECT_EQ(modeOf(shared), 01777u);

  // Not a link: the folder itself, with its own fix.
  auto plain = openUsersFolderBehindLinks(shared);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().message(),
            shared + " is writable by other users; run: chmod go-w " + shared);
}

TEST(UsersFolderTest, MadeFolderIsExactlyOwnerOnlyWhateverTheUmask) {
  ScratchDir scratch;
  // With 0277 a plain mkdir of 0700 would give 0500, and with 0700 it would give 0000, so the
  // result cannot rest on the mode passed to mkdir alone.
  for (mode_t mask : {0022, 0077, 0277, 0700}) {
    // The umask belongs to the whole process. It is put back before the assertions, so that a
    // failing one cannot leave it changed for later tests.
    const mode_t before = ::umask(mask);
    // The parent is missing too, so the call has to create both levels under the same mask.
    const std::string path = scratch.file("made-" + std::to_string(mask) + "/home");
    auto made = makeUsersFolder(path);
    ::umask(before);
    ASSERT_TRUE(made) << std::oct << mask << ": " << made.error().message();
    EXPECT_EQ(modeOf(path), 0700u) << std::oct << mask;
  }
}

TEST(UsersFolderTest, ExistingFolderIsKeptAsItIsOrRefusedNeverNarrowed) {
  ScratchDir scratch;
  const std::string readable = folderWithMode(scratch, "readable", 0755);
  // A new folder would get 0700, but an existing 0755 one is accepted without being tightened.
  ASSERT_TRUE(makeUsersFolder(readable));
  EXPECT_EQ(modeOf(readable), 0755u);

  const std::string open = folderWithMode(scratch, "open", 0777);
  auto made = makeUsersFolder(open);
  ASSERT_NE(refusalOf(made), nullptr);
  EXPECT_EQ(modeOf(open), 0777u);
}

TEST(UsersFolderTest, StatusRuleCountsOnlyTheOwnerOfALink) {
  ScratchDir scratch;
  const std::string link = scratch.file("link");
  // The target does not exist, which shows that only the status passed in is judged.
  ASSERT_EQ(::symlink("anywhere", link.c_str()), 0);
  // A link's own mode is always rwxrwxrwx and lets nobody change it.
  EXPECT_TRUE(requireUsersOwn(*lstatPath(link), link));
  if (::geteuid() != 0) return;
  // chown would follow the link to its missing target and fail; lchown changes the link itself.
  ASSERT_EQ(::lchown(link.c_str(), otherUser, otherUser), 0);
  auto refused = requireUsersOwn(*lstatPath(link), link);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().find<UntrustedPathPayload>()->reason, UntrustedReason::ForeignOwner);
}

TEST(UsersFolderTest, EntriesAreCheckedByTheirOwnStatus) {
  ScratchDir scratch;
  const std::string home = folderWithMode(scratch, "home", 0700);
  scratch.write("home/token", "t", 0600);
  scratch.write("home/notes", "n", 0644);
  ASSERT_EQ(::mkdir(scratch.file("home/runtime").c_str(), 0755), 0);
  // A link's own mode says nothing; where it leads is its user's business.
  ASSERT_EQ(::symlink("/tmp", scratch.file("home/shared").c_str()), 0);
  auto dir = openUsersFolder(home);
  ASSERT_TRUE(dir);
  // The starting state has to pass, or the refusals below could not be put down to the one entry
  // each case alters.
  ASSERT_TRUE(requireUsersEntries(*dir));

  struct Case {
    std::string entry;
    mode_t mode;
    uid_t owner;
    UntrustedReason reason;
  };
  const Case cases[] = {
      {"runtime", 0777, ::geteuid(), UntrustedReason::WritableByOthers},
      {"token", 0666, ::geteuid(), UntrustedReason::WritableByOthers},
      {"notes", 0620, ::geteuid(), UntrustedReason::WritableByOthers},
      {"runtime", 0755, otherUser, UntrustedReason::ForeignOwner},
      {"token", 0600, otherUser, UntrustedReason::ForeignOwner},
  };
  for (const auto& c : cases) {
    if (c.owner != ::geteuid() && ::geteuid() != 0) continue;
    const std::string path = scratch.file("home/" + c.entry);
    // Mode and owner are kept and restored after the check, so each case meets exactly one bad
    // entry.
    const struct stat before = *lstatPath(path);
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    ASSERT_EQ(::chown(path.c_str(), c.owner, c.owner), 0);
    // The same handle serves every round, so the entries must be looked at afresh on each call.
    auto checked = requireUsersEntries(*dir);
    ASSERT_FALSE(checked) << c.entry;
    const auto* refusal = checked.error().find<UntrustedPathPayload>();
    ASSERT_NE(refusal, nullptr);
    EXPECT_EQ(refusal->path, path);
    EXPECT_EQ(refusal->reason, c.reason);
    ASSERT_EQ(::chmod(path.c_str(), before.st_mode & 07777), 0);
    ASSERT_EQ(::chown(path.c_str(), before.st_uid, before.st_gid), 0);
  }
  ASSERT_TRUE(requireUsersEntries(*dir));
}

}  // namespace
}  // namespace tl
