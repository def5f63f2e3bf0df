/*
 * Drives the update, write and lock functions for Pi's settings against real files in a private
 * folder, and checks exact text, permission bits, modification times and error messages. An update
 * reads the file, hands the parsed tree to a mutation and writes the tree back only if the
 * mutation returns true. Tests that expect no write age the file first, so that even a rewrite
 * with the same bytes would show. The lock tests then pin down how the lock file is named, how
 * long a writer waits for it and which error each failure gives.
 */
#include "piconfig/settings_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/file_lock.h"
#include "base/files.h"
#include "piconfig/agent_dir.h"
#include "piconfig/settings_lock.h"
#include "unit/piconfig/pi_env.h"

namespace tl::piconfig {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using testing::PiEnv;
using ::testing::StartsWith;

// The returned mutation reports a change even if the key already held this value, so an update
// that reaches it writes the file. Capturing by value copies the string behind the key reference,
// which may be gone by the time the mutation runs.
PiSettingsMutation setKey(const std::string& key, Json value) {
  return [=](Json& settings) -> Result<bool> {
    settings[key] = value;
    return true;
  };
}

TEST(PiSettingsFileTest, CreatesAMissingFileAndItsFoldersOwnerOnly) {
  PiEnv env;
  ASSERT_TRUE(updatePiSettings(env.folders(env.scratch.file("deep/er/agent")), setKey("k", "v")));
  const std::string path = env.scratch.file("deep/er/agent/settings.json");
  // Two-space indentation and the final newline belong to the expected format, so a new serializer
  // setting shows up here first.
  EXPECT_EQ(env.scratch.read("deep/er/agent/settings.json"), "{\n  \"k\": \"v\"\n}\n");
  EXPECT_EQ(statPath(path)->st_mode & 0777, 0600u);
  EXPECT_EQ(statPath(dirName(path))->st_mode & 0777, 0700u);
}

// Blank text is not valid JSON, so the updater has to take it as an empty object before parsing,
// or a blank file would be refused like the broken ones below.
TEST(PiSettingsFileTest, WhiteSpaceOnlyCountsAsEmpty) {
  PiEnv env;
  env.writeSettings(" \n\t \n");
  ASSERT_TRUE(updatePiSettings(env.folders(), setKey("k", true)));
  EXPECT_EQ(env.readSettings(), "{\n  \"k\": true\n}\n");
}

TEST(PiSettingsFileTest, KeepsOtherKeysNumbersAndPermissionBits) {
  PiEnv env;
  // The mode 0644 differs from the 0600 a new file gets, so the check below can tell kept bits
  // from default ones. The numbers 1.50 and 1e3 would lose their spelling if they went through a
  // double.
  env.writeSettings(R"({"theme":"dark","ratio":1.50,"big":1e3,"nested":{"z":1,"a":[2.0]}})", 0644);
  ASSERT_TRUE(updatePiSettings(env.folders(), setKey("added", "<x>")));
  EXPECT_EQ(env.readSettings(),
            "{\n"
            "  \"added\": \"\\u003cx\\u003e\",\n"
            "  \"big\": 1e3,\n"
            "  \"nested\": {\n"
            "    \"a\": [\n"
            "      2.0\n"
            "    ],\n"
            "    \"z\": 1\n"
            "  },\n"
            "  \"ratio\": 1.50,\n"
            "  \"theme\": \"dark\"\n"
            "}\n");
  EXPECT_EQ(statPath(env.settingsPath())->st_mode & 0777, 0644u);
  EXPECT_THAT(env.scratch.list("agent"), ElementsAre("settings.json"));
}

TEST(PiSettingsFileTest, UnparsableFilesKeepTheirBytesAndTime) {
  struct Case {
    const char* name;
    std::string content;
    std::string message;  // exact, or a prefix when it ends in ": "
  };
  const std::string prefix = "parse Pi settings without modifying it: ";
  // In the last case 0xc3 opens a two-byte UTF-8 sequence, but 0x28 is no continuation byte. The
  // two-object case is the one whose full message is fixed; the others leave the parser's wording
  // open.
  const Case cases[] = {
      {"comment", "{\n  // mine\n  \"a\": 1\n}\n", prefix},
      {"trailing comma", "{\"a\": 1,}\n", prefix},
      {"two objects", "{\"a\": 1}\n{\"b\": 2}\n",
       prefix + "trailing content after the top-level object"},
      {"top-level array", "[\"a\"]\n", prefix},
      {"top-level string", "\"a\"\n", prefix},
      {"invalid UTF-8", "{\"a\": \"\xc3\x28\"}\n", prefix},
  };
  for (const auto& c : cases) {
    PiEnv env;
    const std::string path = env.writeSettings(c.content, 0640);
    testing::ageFile(path);
    // Stays false only if parsing fails before the mutation is called, so a mutation never sees a
    // half-read tree.
    bool mutated = false;
    auto result = updatePiSettings(env.folders(), [&](Json&) -> Result<bool> {
      mutated = true;
      return true;
    });
    ASSERT_FALSE(result) << c.name;
    if (c.message.ends_with(": ")) {
      EXPECT_THAT(result.error().message(), StartsWith(c.message)) << c.name;
      // The message must be longer than the prefix, which means that the parser's own reason
      // follows it.
      EXPECT_GT(result.error().message().size(), c.message.size()) << c.name;
    } else {
      EXPECT_EQ(result.error().message(), c.message) << c.name;
    }
    EXPECT_FALSE(mutated) << c.name;
    EXPECT_EQ(env.readSettings(), c.content) << c.name;
    EXPECT_EQ(testing::mtimeOf(path), 1000000000) << c.name;
    EXPECT_THAT(env.scratch.list("agent"), ElementsAre("settings.json")) << c.name;
  }
}

TEST(PiSettingsFileTest, AMutationSeesTheWholeTreeAndTheFileIsWrittenOnlyOnChange) {
  PiEnv env;
  const std::string content =
      R"({"theme":"dark","k":"old","ratio":1.50,"nested":{"k":1,"a":[2.0, "é"]}})";
  std::vector<Json> seen;
  auto setK = [&](const char* value) {
    // The vector is captured by reference to collect across calls, but value is copied because it
    // is a parameter of the outer lambda, which has returned when the mutation runs.
    return [&seen, value](Json& settings) -> Result<bool> {
      seen.push_back(settings);
      // Returning false here is what keeps an up-to-date file from being rewritten. With "old" in
      // the file, setK("old") stops at this line and setK("new") goes on.
      if (settings.value("k", "") == value) return false;
      settings["k"] = value;
      return true;
    };
  };

  // Current: nothing written.
  const std::string path = env.writeSettings(content, 0640);
  testing::ageFile(path);
  ASSERT_TRUE(updatePiSettings(env.folders(), setK("old")));
  ASSERT_EQ(seen.size(), 1u);
  // The four top-level keys are theme, k, ratio and nested; the k inside nested is not counted and
  // must not be changed by the update.
  EXPECT_EQ(seen[0].size(), 4u);
  EXPECT_EQ(env.readSettings(), content);
  EXPECT_EQ(testing::mtimeOf(path), 1000000000);

  // A change rewrites the whole tree, the person's keys and numbers as they were.
  seen.clear();
  ASSERT_TRUE(updatePiSettings(env.folders(), setK("new")));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].size(), 4u);
  // The accented letter goes back as the character itself, unlike the angle brackets in the
  // earlier test, and the nested k keeps its 1.
  EXPECT_EQ(env.readSettings(),
            "{\n"
            "  \"k\": \"new\",\n"
            "  \"nested\": {\n"
            "    \"a\": [\n"
            "      2.0,\n"
            "      \"\u00e9\"\n"
            "    ],\n"
            "    \"k\": 1\n"
            "  },\n"
            "  \"ratio\": 1.50,\n"
            "  \"theme\": \"dark\"\n"
            "}\n");
  EXPECT_EQ(statPath(path)->st_mode & 0777, 0640u);

  // A literal null counts as an empty object.
  env.writeSettings("null", 0600);
  ASSERT_TRUE(updatePiSettings(env.folders(), setK("x")));
  EXPECT_EQ(env.readSettings(), "{\n  \"k\": \"x\"\n}\n");
}

TEST(PiSettingsFileTest, NoChangeOrAFailingMutationWritesNothing) {
  PiEnv env;
  const std::string content = "{ \"a\" : 1 }";
  const std::string path = env.writeSettings(content);
  testing::ageFile(path);
  // Returning false is a success without a write, not an error.
  ASSERT_TRUE(updatePiSettings(env.folders(), [](Json&) -> Result<bool> { return false; }));
  // The tree is changed before the failure, which shows that such changes exist only in memory and
  // are dropped with the error.
  auto failed = updatePiSettings(env.folders(), [](Json& settings) -> Result<bool> {
    settings["b"] = 2;
    return fail("no good");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "no good");
  EXPECT_EQ(env.readSettings(), content);
  EXPECT_EQ(testing::mtimeOf(path), 1000000000);
}

TEST(PiSettingsFileTest, AFailedRenameLeavesNoStagingFile) {
  PiEnv env;
  // A non-empty folder where the file should be makes the rename fail.
  env.scratch.write("agent/settings.json/keep", "x");
  // Calls the writer directly because updatePiSettings would already stop when it tries to read
  // the folder, as the next test shows, and would never come to the rename.
  auto result = writePiSettingsMap(env.settingsPath(), Json::object(), 0600);
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().message(), StartsWith("rename "));
  EXPECT_THAT(env.scratch.list("agent"), ElementsAre("settings.json"));
}

TEST(PiSettingsFileTest, UnreadableSettingsAreReported) {
  PiEnv env;
  env.scratch.write("agent/settings.json/keep", "x");
  auto result = updatePiSettings(env.folders(), setKey("k", 1));
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().message(), StartsWith("read Pi settings: "));
}

// A FIFO would hold the launch until someone writes to it, and /dev/zero
// would be read until memory runs out: both are refused at once, unchanged.
TEST(PiSettingsFileTest, SettingsThatAreNoFileAreRefusedAtOnceAndLeftAlone) {
  struct Case {
    const char* name;
    // Placing is a function because the path is known only once the case has its own PiEnv. It
    // runs after the agent folder is made, as mkfifo and symlink create no parents.
    std::function<void(const std::string& path)> place;
  };
  const Case cases[] = {
      {"FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
      {"link to /dev/zero",
       [](const std::string& path) { ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PiEnv env;
    ASSERT_TRUE(makeDirs(env.scratch.file("agent"), 0700));
    const std::string path = env.scratch.file("agent/settings.json");
    c.place(path);
    // Uses lstat so that the link itself is examined and not /dev/zero behind it. The same inode
    // afterwards shows that the FIFO or link was not replaced by a new file.
    const struct stat before = *lstatPath(path);
    auto result = updatePiSettings(env.folders(), setKey("k", 1));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "read Pi settings: " + path + " is not a regular file");
    const struct stat after = *lstatPath(path);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_THAT(env.scratch.list("agent"), ElementsAre("settings.json"));
  }
}

TEST(PiSettingsFileTest, WithoutAnAgentFolderNothingIsDone) {
  PiEnv env;
  auto result = updatePiSettings(env.folders(piAgentDir("", "")), setKey("k", 1));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "cannot resolve Pi configuration directory");
}

TEST(PiSettingsLockTest, OneLockPerSettingsFileWhateverItsSpelling) {
  PiEnv env;
  const std::string home = env.home();
  auto plain = piSettingsLockPath(env.launcher(), "/srv/pi/agent/settings.json");
  ASSERT_TRUE(plain);
  // The name carries 16 hex digits that depend on the settings path, so different settings files
  // get different locks within one launcher home.
  EXPECT_THAT(*plain, MatchesRegex(home + "/\\.tarnline/pi-settings-[0-9a-f]{16}\\.lock"));
  // The doubled slash, the "." and the "x/.." all drop out, which leaves
  // /srv/pi/agent/settings.json. Without this, two spellings would take two locks and their
  // writers would not exclude each other.
  EXPECT_EQ(*piSettingsLockPath(env.launcher(), "/srv//pi/./x/../agent/settings.json"), *plain);
  EXPECT_NE(*piSettingsLockPath(env.launcher(), "/srv/pi/other/settings.json"), *plain);

  // The buffer is allocated with malloc and belongs to the caller, so it is copied into cwd before
  // it is freed.
  char* here = ::get_current_dir_name();
  const std::string cwd = here;
  std::free(here);
  EXPECT_EQ(*piSettingsLockPath(env.launcher(), "rel/settings.json"),
            *piSettingsLockPath(env.launcher(), cwd + "/rel/settings.json"));
}

TEST(PiSettingsLockTest, LockFileIsOwnerOnlyAndKeptAfterRelease) {
  PiEnv env;
  const std::string lockPath = *piSettingsLockPath(env.launcher(), env.settingsPath());
  { ASSERT_TRUE(lockPiSettings(env.launcher(), env.settingsPath())); }
  // The lock is already released here, so the file must outlive it. If releasing deleted the file,
  // one process could still wait on the old inode while another locked a new file of the same
  // name.
  EXPECT_EQ(statPath(lockPath)->st_mode & 0777, 0600u);
  EXPECT_EQ(statPath(dirName(lockPath))->st_mode & 0777, 0700u);
  // Released: a second take succeeds at once.
  EXPECT_TRUE(lockPiSettings(env.launcher(), env.settingsPath(), std::chrono::milliseconds(0)));
}

TEST(PiSettingsLockTest, AHeldLockMakesTheWriterGiveUpNamingTheLock) {
  PiEnv env;
  const std::string lockPath = *piSettingsLockPath(env.launcher(), env.settingsPath());
  auto held = lockPiSettings(env.launcher(), env.settingsPath());
  ASSERT_TRUE(held);
  // Both takes happen in this one process, so the lock must also exclude a second holder within a
  // process. The message gives the time limit that was passed, 30ms, and not a measured time.
  auto second = lockPiSettings(env.launcher(), env.settingsPath(), std::chrono::milliseconds(30));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(),
            "another process is writing Pi settings (waited 30ms for " + lockPath + ")");
}

TEST(PiSettingsLockTest, UnknownLauncherHomeIsReported) {
  PiEnv env;
  auto result = updatePiSettings({.agentDir = env.agent(), .launcher = {}}, setKey("k", 1));
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().message(), StartsWith("resolve tl cache directory: "));
}

TEST(PiSettingsLockTest, AnUnmakeableLockFolderIsReported) {
  PiEnv env;
  // A regular file in the place of the lock's folder makes creating that folder fail, before the
  // settings file comes into play.
  env.scratch.write("home/.tarnline", "a file, not a folder");
  auto result = updatePiSettings(env.folders(), setKey("k", 1));
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().message(), StartsWith("prepare Pi settings lock: "));
}

}  // namespace
}  // namespace tl::piconfig
