/*
 * Checks the path, atomic-write and whole-file helpers on real files, mostly inside a scratch
 * folder that each test makes for itself. The path tests work on strings alone, while the others
 * place a file, link, FIFO or folder, call a helper and then look at the disk again. Helpers that
 * can fail return a result that tests false and carries an error, so an ASSERT on it comes before
 * its value or error is used. Many failures are compared by their exact message, which makes that
 * wording part of what is tested.
 */
#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <functional>

#include <gtest/gtest.h>

#include "base/os.h"
#include "support/scratch_dir.h"

namespace tl {
namespace {

using testing::ScratchDir;

TEST(PathTest, LexicalCleaning) {
  // The doubled slash and "." drop out and ".." cancels "c", which leaves "a/b".
  EXPECT_EQ(cleanPath("a//b/./c/.."), "a/b");
  // The root has no parent, so ".." directly under it vanishes.
  EXPECT_EQ(cleanPath("/../x"), "/x");
  // The first ".." after "a" cancels it; the leading one has nothing before it to cancel, so two
  // remain.
  EXPECT_EQ(cleanPath("../a/../.."), "../..");
  EXPECT_EQ(cleanPath(""), ".");
  EXPECT_EQ(joinPath("/home/u", ".tarnline"), "/home/u/.tarnline");
  EXPECT_EQ(dirName("/a/b"), "/a");
  EXPECT_EQ(dirName("b"), ".");
  EXPECT_EQ(baseName("/a/b/"), "b");
}

// Unlike cleanPath, this keeps "." and ".." as steps. Only the empty pieces around slashes go, so
// a leading slash leaves no trace in the parts.
TEST(PathTest, ComponentsKeepEveryStepThePathTakes) {
  using Parts = std::vector<std::string>;
  const std::vector<std::pair<std::string, Parts>> cases = {
      {"a/b/c", {"a", "b", "c"}},
      {"/a//b/", {"a", "b"}},
      {"d/./x", {"d", ".", "x"}},
      {"d/.", {"d", "."}},
      {"../up/..", {"..", "up", ".."}},
      {".", {"."}},
      {"", {}},
      {"/", {}},
  };
  for (const auto& [path, parts] : cases) EXPECT_EQ(pathComponents(path), parts) << path;
}

TEST(AtomicFileTest, CommitReplacesAndAbandonLeavesTargetAlone) {
  ScratchDir dir;
  const std::string target = dir.write("settings.json", "old");
  {
    // The inner scope matters: the file is destroyed there without a commit, and the checks after
    // it expect both the old text and no leftover temporary file.
    auto file = AtomicFile::create(target, ".settings.json.tmp-*", 0640);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write("abandoned"));
  }
  EXPECT_EQ(dir.read("settings.json"), "old");
  EXPECT_EQ(dir.list(), std::vector<std::string>{"settings.json"});

  ASSERT_TRUE(writeFileAtomic(target, "new", 0640, ".settings.json.tmp-*", SyncFolder::Yes));
  EXPECT_EQ(dir.read("settings.json"), "new");
  // The mask 07777 also covers the setuid, setgid and sticky bits, so the mode must be 0640 and
  // nothing more.
  EXPECT_EQ(statPath(target)->st_mode & 07777, 0640u);
  EXPECT_EQ(dir.list(), std::vector<std::string>{"settings.json"});
}

TEST(UniqueFileTest, NamesFollowThePatternAndNeverCollide) {
  ScratchDir dir;
  auto a = createUniqueFile(dir.path(), ".token-*", 0600);
  auto b = createUniqueFile(dir.path(), ".token-*", 0600);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->path, b->path);
  EXPECT_TRUE(baseName(a->path).starts_with(".token-"));
  EXPECT_EQ(statPath(a->path)->st_mode & 0777, 0600u);
}

TEST(FilesTest, ErrorsNameTheOperationAndKeepErrno) {
  ScratchDir dir;
  auto missing = readFile(dir.file("nope"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(isNotFound(missing.error()));
  EXPECT_EQ(missing.error().message(), "open " + dir.file("nope") + ": no such file or directory");
  // Removing what is not there counts as success.
  EXPECT_TRUE(removeAll(dir.file("nope")));
  ASSERT_TRUE(makeDirs(dir.file("a/b/c"), 0700));
  EXPECT_TRUE(S_ISDIR(statPath(dir.file("a/b/c"))->st_mode));
  // A file at the bottom makes the removal work through a tree that is not empty.
  dir.write("a/b/c/f", "x");
  ASSERT_TRUE(removeAll(dir.file("a")));
  EXPECT_FALSE(pathExists(dir.file("a")));
}

TEST(FilesTest, TouchCreatesPrivatelyOrMovesTheTimesToNow) {
  ScratchDir dir;
  ASSERT_TRUE(touchFile(dir.file("mark"), 0600));
  EXPECT_EQ(statPath(dir.file("mark"))->st_mode & 0777, 0600u);

  const std::string old = dir.write("old", "kept");
  // Access and modification time, both set to 1000 seconds after the epoch, so a touch shows as a
  // later second without the test having to sleep.
  const struct timespec longAgo[2] = {{.tv_sec = 1000, .tv_nsec = 0},
                                      {.tv_sec = 1000, .tv_nsec = 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, old.c_str(), longAgo, 0), 0);
  ASSERT_TRUE(touchFile(old, 0600));
  EXPECT_GT(os::modificationTime(*statPath(old)).tv_sec, 1000);
  EXPECT_EQ(dir.read("old"), "kept");
}

TEST(FilesTest, ReadWithStatusDescribesTheFileRead) {
  ScratchDir dir;
  const std::string path = dir.write("f", "text");
  ASSERT_TRUE(chmodPath(path, 0640));
  auto file = readFileWithStatus(path);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->text, "text");
  EXPECT_EQ(file->status.st_mode & 0777, 0640u);
  EXPECT_TRUE(isNotFound(readFileWithStatus(dir.file("nope")).error()));
}

TEST(FilesTest, OnlyARegularFileWithinItsCapIsRead) {
  ScratchDir dir;
  const std::string path = dir.file("f");
  struct Case {
    const char* name;
    // An ASSERT in one of these lambdas returns from the lambda alone; the loop still goes on to
    // the read.
    std::function<void()> place;
    size_t maxBytes;
    FollowLinks links;
    std::string error;  // after the path; empty: "0123456789" is read
  };
  const Case cases[] = {
      // Opening a FIFO for reading would wait for a writer; /dev/zero and
      // /dev/urandom never end.
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, 100, FollowLinks::Yes,
       " is not a regular file"},
      {"link to /dev/zero", [&] { ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0); }, 100,
       FollowLinks::Yes, " is not a regular file"},
      {"link to a FIFO",
       [&] {
         ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
         ASSERT_EQ(::symlink(dir.file("fifo").c_str(), path.c_str()), 0);
       },
       100, FollowLinks::Yes, " is not a regular file"},
      {"folder", [&] { ASSERT_TRUE(makeDirs(path, 0700)); }, 100, FollowLinks::Yes,
       " is not a regular file"},
      {"one byte over the cap", [&] { dir.write("f", "0123456789"); }, 9, FollowLinks::Yes,
       " is larger than 9 bytes"},
      {"exactly the cap", [&] { dir.write("f", "0123456789"); }, 10, FollowLinks::Yes, ""},
      {"link to a regular file, followed",
       [&] {
         dir.write("real", "0123456789");
         ASSERT_EQ(::symlink(dir.file("real").c_str(), path.c_str()), 0);
       },
       100, FollowLinks::Yes, ""},
      {"link to a regular file, not followed",
       [&] {
         dir.write("real", "0123456789");
         ASSERT_EQ(::symlink(dir.file("real").c_str(), path.c_str()), 0);
       },
       100, FollowLinks::No, " is a symbolic link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case left something at this path, and mkfifo or symlink would fail on an
    // existing name.
    ASSERT_TRUE(removeAll(dir.path()));
    ASSERT_TRUE(makeDirs(dir.path(), 0700));
    c.place();
    auto read = readFile(path, c.maxBytes, c.links);
    // The text is 10 bytes long: a cap of 9 refuses it and a cap of 10 reads it, so the cap is
    // inclusive.
    if (c.error.empty()) {
      ASSERT_TRUE(read) << read.error().message();
      EXPECT_EQ(*read, "0123456789");
    } else {
      ASSERT_FALSE(read);
      // For a link, the message names the path that was asked for, not the link's target.
      EXPECT_EQ(read.error().message(), path + c.error);
    }
  }
}

TEST(FilesTest, AFileThatSaysItIsEmptyIsStillReadNoFurtherThanTheCap) {
  // The kernel's files report a size of 0 and hold more.
  auto read = readFile("/proc/self/maps", 16);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "/proc/self/maps is larger than 16 bytes");
  // Reading the same file without the small cap succeeds, which shows that the cap alone caused
  // the refusal above.
  auto whole = readFile("/proc/self/maps");
  ASSERT_TRUE(whole) << whole.error().message();
  EXPECT_GT(whole->size(), 16u);
}

TEST(FilesTest, WritingOrTouchingAFIFONeverWaitsForAReader) {
  ScratchDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Nothing has the FIFO open for reading, so an ordinary blocking open for writing would hang
  // here instead of failing.
  auto written = writeFile(fifo, "text", 0600);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), fifo + " is not a regular file");
  auto touched = touchFile(fifo, 0600);
  ASSERT_FALSE(touched);
  EXPECT_EQ(touched.error().message(), fifo + " is not a regular file");
  // Nor is a device written.
  auto device = writeFile("/dev/null", "text", 0600);
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error().message(), "/dev/null is not a regular file");

  // A regular file is rewritten whole.
  const std::string plain = dir.write("plain", "a longer old text");
  // The old text is longer on purpose: overwriting without truncation would leave "newonger old
  // text".
  ASSERT_TRUE(writeFile(plain, "new", 0600));
  EXPECT_EQ(dir.read("plain"), "new");
}

}  // namespace
}  // namespace tl
