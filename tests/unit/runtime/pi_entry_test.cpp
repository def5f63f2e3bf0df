/*
 * Checks ensurePiEntry(), which writes a module and a one-line JSON settings file into the
 * launcher home and prepares the two cache folders those settings name. The fixture keeps all
 * these paths in a scratch folder. The tests go from a first write to replacing stale copies, then
 * to refusing files, links and folders that cannot be relied on. After a refusal they also look at
 * the disk, since a failed call must not leave a new module behind. The last test fixes the form
 * of the settings line on its own.
 */
#include "runtime/pi_entry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/json.h"
#include "embedded/assets.h"
#include "support/scratch_dir.h"

namespace tl::runtime {
namespace {

using testing::ScratchDir;

class PiEntryTest : public ::testing::Test {
 protected:
  // Each call builds new settings, so a test can alter its copy, as the stale-copy test does. The
  // /h paths need not exist, as they are only written down; the two cache folders are really
  // created.
  PiEntrySettings paths() const {
    return {.bundle = "/h/pi/dist/bundle/cli.js",
            .moduleScript = "/h/pi/dist/cli.js",
            .compileCache = launcher_ + "/cache/node-compile",
            .transformCache = launcher_ + "/cache/jiti"};
  }
  // Uses lstat, so a link would report its own mode and not its target's. The mask 07777 keeps the
  // sticky bit, which the 01777 check needs. The path has to exist, as the result is used
  // unchecked.
  mode_t modeOf(const std::string& path) const { return lstatPath(path)->st_mode & 07777; }

  ScratchDir scratch_;
  // Built from scratch_, and files_ from this, so the order of the three declarations is also the
  // order of construction they need.
  std::string launcher_ = scratch_.file(".tarnline");
  PiEntryFiles files_{.module = launcher_ + "/pi-entry.mjs",
                      .settings = launcher_ + "/pi-entry.json"};
};

// Nothing exists beforehand, not even the launcher home: the call creates it along with the files
// and the cache folders.
TEST_F(PiEntryTest, WritesTheModuleItsSettingsAndPrivateCacheFolders) {
  auto written = ensurePiEntry(files_, paths());
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(*written, files_.module);
  EXPECT_EQ(readFile(files_.module).value(), embedded::piEntryModule());
  EXPECT_EQ(readFile(files_.settings).value(), piEntrySettingsLine(paths()));
  EXPECT_EQ(modeOf(files_.module), 0600u);
  EXPECT_EQ(modeOf(files_.settings), 0600u);
  EXPECT_EQ(modeOf(paths().compileCache), 0700u);
  EXPECT_EQ(modeOf(paths().transformCache), 0700u);
  // The parent that the two cache folders share is created by the same call and has to be private
  // as well.
  EXPECT_EQ(modeOf(launcher_ + "/cache"), 0700u);
  // Nothing but these: the temporary files are gone.
  EXPECT_EQ(scratch_.list(".tarnline"),
            (std::vector<std::string>{"cache", "pi-entry.json", "pi-entry.mjs"}));
}

// The launcher's marker is the module's first line, so the file it writes is
// one it will recognise as its own.
TEST(PiEntryModuleTest, StartsWithTheLaunchersMarker) {
  // The line feed makes the marker the whole first line; a longer line that merely begins with it
  // would not match.
  EXPECT_TRUE(embedded::piEntryModule().starts_with(std::string(kPiEntryMarker) + "\n"));
}

// A module that begins with the marker may be overwritten, whatever follows. The third row already
// has the right texts and differs only in its mode, 0644, so matching content must not skip the
// correction to 0600.
TEST_F(PiEntryTest, ReplacesAnOlderOrWidenedCopyOfEither) {
  ASSERT_TRUE(makeDirs(launcher_, 0700));
  PiEntrySettings older = paths();
  older.bundle = "/old/pi/dist/bundle/cli.js";
  older.startBootstrap = false;
  struct Case {
    std::string name;
    std::string module;
    std::string settings;
    mode_t mode;
  };
  const std::string current{embedded::piEntryModule()};
  const std::vector<Case> cases = {
      {"older module", std::string(kPiEntryMarker) + "\nawait import('/old/cli.js');\n",
       piEntrySettingsLine(paths()), 0600},
      {"older settings", current, piEntrySettingsLine(older), 0600},
      {"current text, readable by all", current, piEntrySettingsLine(paths()), 0644},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [path, text] :
         {std::pair{files_.module, c.module}, std::pair{files_.settings, c.settings}}) {
      ASSERT_TRUE(writeFile(path, text, c.mode));
      // Sets the mode again in case the umask cut it at creation: under 077, 0644 would become
      // 0600 and the third row would test nothing.
      ASSERT_TRUE(chmodPath(path, c.mode));
    }
    ASSERT_TRUE(ensurePiEntry(files_, paths()));
    EXPECT_EQ(readFile(files_.module).value(), current);
    EXPECT_EQ(readFile(files_.settings).value(), piEntrySettingsLine(paths()));
    EXPECT_EQ(modeOf(files_.module), 0600u);
    EXPECT_EQ(modeOf(files_.settings), 0600u);
  }
}

// Ownership is read from the module's first line. A file without the marker is a conflict and
// keeps its content.
TEST_F(PiEntryTest, LeavesWhatIsNotItsOwnAlone) {
  ASSERT_TRUE(makeDirs(launcher_, 0700));
  ASSERT_TRUE(writeFile(files_.module, "console.log('mine');\n", 0600));
  auto foreign = ensurePiEntry(files_, paths());
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().message(),
            "Pi entry conflict at " + files_.module + ": file is not owned by tarnline");
  EXPECT_EQ(readFile(files_.module).value(), "console.log('mine');\n");
  // The settings were not written either, so the module is checked before anything is put on disk.
  EXPECT_FALSE(pathExists(files_.settings));

  // A link in either place is not followed, and what it points to is left.
  ASSERT_TRUE(removePath(files_.module));
  const std::string elsewhere = scratch_.write("elsewhere", "theirs\n");
  struct Case {
    std::string path;
    std::string what;
  };
  for (const auto& c :
       {Case{files_.module, "Pi entry"}, Case{files_.settings, "Pi entry settings"}}) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(removeAll(launcher_));
    ASSERT_TRUE(makeDirs(launcher_, 0700));
    // The target is a regular file, so a check that followed the link would report a file that is
    // not tarnline's, or overwrite it, instead of naming the wrong file type.
    ASSERT_EQ(::symlink(elsewhere.c_str(), c.path.c_str()), 0);
    auto linked = ensurePiEntry(files_, paths());
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().message(), c.what + " is not a regular file: " + c.path);
    EXPECT_EQ(readFile(elsewhere).value(), "theirs\n");
  }
  // In the last row only the settings path was a link. A module here would mean that it was
  // written before the settings path had been checked.
  EXPECT_FALSE(pathExists(files_.module));
}

// Both folders go through three states: 0755 is narrowed, 0777 is refused, and a link is refused.
// The line runs between reading and writing: others who could only read cannot have planted
// anything.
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
    ASSERT_TRUE(ensurePiEntry(files_, paths()));
    EXPECT_EQ(modeOf(c.folder), 0700u);

    // One that others may write to may hold what they put there: refused,
    // left as it is, and no entry is written that would use it.
    ASSERT_TRUE(removePath(files_.module));
    ASSERT_TRUE(removePath(files_.settings));
    ASSERT_TRUE(chmodPath(c.folder, 0777));
    auto open = ensurePiEntry(files_, paths());
    ASSERT_FALSE(open);
    EXPECT_EQ(open.error().message(), "prepare " + c.what + ": " + c.folder +
                                          " is writable by other users; run: chmod go-w " +
                                          c.folder);
    EXPECT_EQ(modeOf(c.folder), 0777u);
    EXPECT_FALSE(pathExists(files_.module));
    EXPECT_FALSE(pathExists(files_.settings));

    // A link to a folder elsewhere is refused, and its target left alone.
    ASSERT_TRUE(removeAll(c.folder));
    const std::string shared = scratch_.file("shared-cache");
    ASSERT_TRUE(makeDirs(shared, 0700));
    // Mode 01777 is that of a shared temporary folder. Following the link would either change this
    // mode or complain about write access, and both would show below.
    ASSERT_TRUE(chmodPath(shared, 01777));
    ASSERT_EQ(::symlink(shared.c_str(), c.folder.c_str()), 0);
    auto linked = ensurePiEntry(files_, paths());
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().message(),
              "prepare " + c.what + ": " + c.folder + " is a symbolic link");
    EXPECT_EQ(modeOf(shared), 01777u);
    EXPECT_FALSE(pathExists(files_.module));
    // Removes the link, then the folder it pointed to, so that the second row can create the
    // shared folder anew.
    ASSERT_TRUE(removePath(c.folder));
    ASSERT_TRUE(removeAll(shared));
  }
}

// The module reads the paths back from one line of JSON, byte for byte,
// whatever they hold, and the switch as a JSON boolean.
TEST(PiEntrySettingsTest, OneJsonLineTheModuleReadsBack) {
  for (const bool startBootstrap : {true, false}) {
    // The values hold what an encoder may stumble over: both kinds of quotes, a backslash, a raw
    // line feed, letters outside ASCII, and <&>.
    const PiEntrySettings settings{.bundle = "/h/it's \"q\"\\x\n/cli.js",
                                   .moduleScript = "/h/домашняя/<&>/cli.js",
                                   .compileCache = "/h/.tarnline/cache/node-compile",
                                   .transformCache = "/h/.tarnline/cache/jiti",
                                   .startBootstrap = startBootstrap};
    const std::string line = piEntrySettingsLine(settings);
    ASSERT_TRUE(line.ends_with("}\n")) << line;
    // The first line feed has to be the last byte. The one inside the bundle path must therefore
    // be written as an escape; raw, it would be found earlier and split the line.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    const Json read = parseSingleJsonValue(line).value();
    // Comparing whole objects also catches a key too many, and a switch written as text instead of
    // a boolean.
    EXPECT_EQ(read, (Json{{"bundle", settings.bundle},
                          {"moduleScript", settings.moduleScript},
                          {"compileCache", settings.compileCache},
                          {"transformCache", settings.transformCache},
                          {"startBootstrap", startBootstrap}}));
  }
}

}  // namespace
}  // namespace tl::runtime
