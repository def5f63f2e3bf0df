/*
 * Runs requireUsersLauncherHome on real files in a scratch home to fix what it accepts and what it
 * refuses. A missing home, a plain file in its place and a folder that others can only read pass.
 * A token link is judged by the file behind it: another owner or write access for others is
 * refused. Each refusal carries an UntrustedPathPayload and a message that names the full paths
 * and the remedy.
 */
#include "config/launcher_home_trust.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/private_folder.h"
#include "support/scratch_dir.h"

namespace tl::config {
namespace {

using testing::ScratchDir;

TEST(LauncherHomeTrustTest, OnlyAHomeSomeoneElseCouldChangeIsRefusedHere) {
  ScratchDir scratch;
  const LauncherLayout layout(scratch.path());
  // Nothing there yet, or something this check does not judge: what reads
  // it reports that.
  EXPECT_TRUE(requireUsersLauncherHome(layout));
  scratch.write(".tarnline", "a file in the way");
  EXPECT_TRUE(requireUsersLauncherHome(layout));
  // The plain file has to go first, because the token below needs a directory of the same name.
  ASSERT_EQ(::unlink(layout.launcherHome().c_str()), 0);

  scratch.write(".tarnline/token", "t", 0600);
  // Mode 0755 lets others read the folder but not change it, so it passes.
  ASSERT_EQ(::chmod(layout.launcherHome().c_str(), 0755), 0);
  EXPECT_TRUE(requireUsersLauncherHome(layout));
}

TEST(LauncherHomeTrustTest, ALinkedTokenMustLeadToAFileOfTheUsersOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
  ScratchDir scratch;
  const LauncherLayout layout(scratch.path());
  // Mode 0600 rules out write access as the cause, so the refusal can come only from the owner.
  const std::string planted = scratch.write("elsewhere/token", "planted", 0600);
  ASSERT_EQ(::chown(planted.c_str(), 12346, 12346), 0);
  ASSERT_EQ(::mkdir(layout.launcherHome().c_str(), 0700), 0);
  ASSERT_EQ(::symlink(planted.c_str(), layout.tokenFile().c_str()), 0);
  auto checked = requireUsersLauncherHome(layout);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message(), layout.tokenFile() +
                                           " belongs to another user (uid 12346); move it aside: "
                                           "mv " +
                                           layout.tokenFile() + " " + layout.tokenFile() +
                                           ".foreign");
  EXPECT_NE(checked.error().find<UntrustedPathPayload>(), nullptr);
}

TEST(LauncherHomeTrustTest, ALinkedTokenOthersCouldWriteAsksForTheLinkNotAChmodThroughIt) {
  ScratchDir scratch;
  const LauncherLayout layout(scratch.path());
  const std::string shared = scratch.write("elsewhere/token", "planted", 0600);
  // chmod is not subject to the umask, so the file surely ends up writable by group and others.
  ASSERT_EQ(::chmod(shared.c_str(), 0666), 0);
  ASSERT_EQ(::mkdir(layout.launcherHome().c_str(), 0700), 0);
  ASSERT_EQ(::symlink(shared.c_str(), layout.tokenFile().c_str()), 0);
  auto checked = requireUsersLauncherHome(layout);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message(),
            layout.tokenFile() + " is a link to " + shared +
                ", which is writable by other users; link it to a file of your own");
  EXPECT_NE(checked.error().find<UntrustedPathPayload>(), nullptr);
  struct stat st {};
  ASSERT_EQ(::stat(shared.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions to compare.
  EXPECT_EQ(st.st_mode & 07777, 0666u) << "the file behind the link is left as it is";
}

}  // namespace
}  // namespace tl::config
