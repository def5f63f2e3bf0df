#include "runtime/pi_entry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/files.h"
#include "support/scratch_dir.h"

namespace tl::runtime {
namespace {

using testing::ScratchDir;

class PiEntryTest : public ::testing::Test {
 protected:
  PiEntrySettings paths() const {
    return {.bundle = "/h/pi/dist/bundle/cli.js",
            .module = "/h/pi/dist/cli.js",
            .compileCache = launcher_ + "/cache/node-compile",
            .transformCache = launcher_ + "/cache/jiti"};
  }
  mode_t modeOf(const std::string& path) const { return lstatPath(path)->st_mode & 07777; }

  ScratchDir scratch_;
  std::string launcher_ = scratch_.file(".tarnline");
  std::string entry_ = launcher_ + "/pi-entry.mjs";
};

TEST_F(PiEntryTest, WritesTheEntryAndAPrivateCacheFolder) {
  auto written = ensurePiEntry(entry_, paths());
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(*written, entry_);
  EXPECT_EQ(readFile(entry_).value(), piEntrySource(paths()));
  EXPECT_TRUE(readFile(entry_)->starts_with(std::string(kPiEntryMarker) + "\n"));
  EXPECT_EQ(modeOf(entry_), 0600u);
  EXPECT_EQ(modeOf(paths().compileCache), 0700u);
  EXPECT_EQ(modeOf(paths().transformCache), 0700u);
  EXPECT_EQ(modeOf(launcher_ + "/cache"), 0700u);
  // Nothing but the entry beside it: its temporary file is gone.
  EXPECT_EQ(scratch_.list(".tarnline"), (std::vector<std::string>{"cache", "pi-entry.mjs"}));
}

TEST_F(PiEntryTest, ReplacesAnOlderOrWidenedCopyOfItsOwn) {
  ASSERT_TRUE(makeDirs(launcher_, 0700));
  struct Case {
    std::string name;
    std::string content;
    mode_t mode;
  };
  const std::vector<Case> cases = {
      {"older copy", std::string(kPiEntryMarker) + "\nawait import('/old/cli.js');\n", 0600},
      {"current text, readable by all", piEntrySource(paths()), 0644},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(writeFile(entry_, c.content, c.mode));
    ASSERT_TRUE(chmodPath(entry_, c.mode));
    ASSERT_TRUE(ensurePiEntry(entry_, paths()));
    EXPECT_EQ(readFile(entry_).value(), piEntrySource(paths()));
    EXPECT_EQ(modeOf(entry_), 0600u);
  }
}

TEST_F(PiEntryTest, LeavesWhatIsNotItsOwnAlone) {
  ASSERT_TRUE(makeDirs(launcher_, 0700));
  ASSERT_TRUE(writeFile(entry_, "console.log('mine');\n", 0600));
  auto foreign = ensurePiEntry(entry_, paths());
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().message(),
            "Pi entry conflict at " + entry_ + ": file is not owned by tarnline");
  EXPECT_EQ(readFile(entry_).value(), "console.log('mine');\n");

  // A link in the entry's place is not followed.
  ASSERT_TRUE(removePath(entry_));
  const std::string elsewhere = scratch_.write("elsewhere.mjs", piEntrySource(paths()));
  ASSERT_EQ(::symlink(elsewhere.c_str(), entry_.c_str()), 0);
  auto linked = ensurePiEntry(entry_, paths());
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().message(), "Pi entry is not a regular file: " + entry_);
}

TEST_F(PiEntryTest, TheCacheFoldersAreTheOwnersAlone) {
  struct Case {
    std::string folder;
    std::string what;
  };
  const std::vector<Case> cases = {
      {paths().compileCache, "Pi's compile cache"},
      {paths().transformCache, "Pi's extension transform cache"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(removeAll(launcher_));
    // One that others may only read is narrowed to the owner.
    ASSERT_TRUE(makeDirs(c.folder, 0700));
    ASSERT_TRUE(chmodPath(c.folder, 0755));
    ASSERT_TRUE(ensurePiEntry(entry_, paths()));
    EXPECT_EQ(modeOf(c.folder), 0700u);

    // One that others may write to may hold what they put there: refused,
    // left as it is, and no entry is written that would use it.
    ASSERT_TRUE(removePath(entry_));
    ASSERT_TRUE(chmodPath(c.folder, 0777));
    auto open = ensurePiEntry(entry_, paths());
    ASSERT_FALSE(open);
    EXPECT_EQ(open.error().message(), "prepare " + c.what + ": " + c.folder +
                                          " is writable by other users; run: chmod go-w " +
                                          c.folder);
    EXPECT_EQ(modeOf(c.folder), 0777u);
    EXPECT_FALSE(pathExists(entry_));

    // A link to a folder elsewhere is refused, and its target left alone.
    ASSERT_TRUE(removeAll(c.folder));
    const std::string shared = scratch_.file("shared-cache");
    ASSERT_TRUE(makeDirs(shared, 0700));
    ASSERT_TRUE(chmodPath(shared, 01777));
    ASSERT_EQ(::symlink(shared.c_str(), c.folder.c_str()), 0);
    auto linked = ensurePiEntry(entry_, paths());
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().message(),
              "prepare " + c.what + ": " + c.folder + " is a symbolic link");
    EXPECT_EQ(modeOf(shared), 01777u);
    EXPECT_FALSE(pathExists(entry_));
    ASSERT_TRUE(removePath(c.folder));
    ASSERT_TRUE(removeAll(shared));
  }
}

TEST(PiEntrySourceTest, PathsAreStringLiterals) {
  const std::string source = piEntrySource({.bundle = "/h/it's \"q\"\\x\n/cli.js",
                                            .module = "/h/cli.js",
                                            .compileCache = "/h/.tarnline/cache/node-compile",
                                            .transformCache = "/h/.tarnline/cache/jiti"});
  EXPECT_NE(source.find(R"(const bundle = "/h/it's \"q\"\\x\u000a/cli.js";)"), std::string::npos)
      << source;
  EXPECT_NE(source.find(R"(enableCompileCache("/h/.tarnline/cache/node-compile"))"),
            std::string::npos)
      << source;
  EXPECT_NE(source.find(R"(const transformCache = "/h/.tarnline/cache/jiti";)"), std::string::npos)
      << source;
}

// Without the provider extension nobody would take the bootstrap answer:
// the entry file then starts no child for it.
TEST(PiEntrySourceTest, StartsTheBootstrapOnlyWhenAsked) {
  PiEntrySettings settings{.bundle = "/h/cli.js", .module = "/h/cli.js"};
  EXPECT_NE(piEntrySource(settings).find("const startBootstrap = true;\n"), std::string::npos);
  settings.startBootstrap = false;
  const std::string source = piEntrySource(settings);
  EXPECT_NE(source.find("const startBootstrap = false;\n"), std::string::npos) << source;
  EXPECT_NE(source.find("if (startBootstrap && bootstrapExecutable"), std::string::npos) << source;
}

}  // namespace
}  // namespace tl::runtime
