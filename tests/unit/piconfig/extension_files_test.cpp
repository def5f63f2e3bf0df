/*
 * Checks how extension files are put into Pi's agent folder, replaced and removed without harming
 * files the user owns. A managed file is recognised by its marker line:
 * reconcileManagedPiExtensionFile installs, refreshes or deletes such a file and returns its path,
 * or an empty path when nothing is installed. The two switch-driven extensions are checked on top
 * of that, with their settings resolved from variables. The copy in the launcher home follows a
 * simpler rule, without a marker: its text must equal the wanted text. Each scenario works in a
 * scratch environment of its own, and an aged modification time shows whether a file was
 * rewritten.
 */
#include "piconfig/extension_files.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/config.h"

#include "embedded/assets.h"
#include "piconfig/agent_dir.h"
#include "unit/piconfig/pi_env.h"

namespace tl::piconfig {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::PiEnv;
using ::testing::StartsWith;

constexpr std::string_view kMarker = "// test-marker:v1";
// Starts with the marker line, so a file installed from it is recognised as owned on the next run.
constexpr std::string_view kSource = "// test-marker:v1\nexport default 1;\n";

ManagedPiExtensionSpec testSpec(bool disabled = false, bool ignoreForeign = false) {
  return {.filename = "mine.ts",
          .marker = std::string(kMarker),
          .source = kSource,
          .disabled = disabled,
          .ignoreForeignWhenDisabled = ignoreForeign,
          .subject = "test extension"};
}

// Writes beyond `bytes` fail with EFBIG instead of a signal while alive.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // Ignored before the limit is lowered, because the default action of SIGXFSZ ends the process,
    // and the test run with it.
    oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    // Only the soft limit is lowered; the hard limit stays, so the destructor can raise the soft
    // one again without privileges.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // Undone in reverse order: the limit goes back up while the signal is still ignored. Both
  // settings belong to the whole process, so an object of this class should live only around the
  // write under test.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, oldHandler_);
  }

 private:
  rlimit saved_{};
  sighandler_t oldHandler_;
};

TEST(ManagedExtensionMarkerTest, OnlyTheMarkerLineAtTheStartOwns) {
  struct Case {
    std::string content;
    bool owned;
  };
  // The marker must start at the first byte and be ended by LF or CRLF. A marker without a line
  // end does not own, and neither does v12, which a plain prefix comparison would accept.
  const Case cases[] = {
      {"// test-marker:v1\nrest", true},    {"// test-marker:v1\r\nrest", true},
      {"// test-marker:v1\n", true},        {"// test-marker:v1", false},
      {"// test-marker:v1 \nrest", false},  {"// test-marker:v12\nrest", false},
      {"// test-marker:v2\nrest", false},   {"\n// test-marker:v1\n", false},
      {"code\n// test-marker:v1\n", false}, {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hasManagedPiExtensionMarker(c.content, kMarker), c.owned) << c.content;
  }
}

TEST(ManagedExtensionFileTest, InstallsAMissingFileOwnerOnly) {
  PiEnv env;
  auto path = reconcileManagedPiExtensionFile(env.agent(), testSpec());
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(*path, env.scratch.file("agent/extensions/mine.ts"));
  EXPECT_EQ(env.scratch.read("agent/extensions/mine.ts"), kSource);
  EXPECT_EQ(statPath(*path)->st_mode & 0777, 0600u);
  EXPECT_EQ(statPath(dirName(*path))->st_mode & 0777, 0700u);
  // A single link and a single folder entry show that no staging name is left beside the installed
  // file.
  EXPECT_EQ(statPath(*path)->st_nlink, 1u);
  EXPECT_THAT(env.scratch.list("agent/extensions"), ElementsAre("mine.ts"));
}

TEST(ManagedExtensionFileTest, KeepsACurrentFileAndReplacesAnOlderOwnedOne) {
  PiEnv env;
  const std::string current = env.scratch.write("agent/extensions/mine.ts", kSource, 0600);
  testing::ageFile(current);
  ASSERT_TRUE(reconcileManagedPiExtensionFile(env.agent(), testSpec()));
  // The old time survives only if a file that is already current is not written again.
  EXPECT_EQ(testing::mtimeOf(current), 1000000000);

  // The second text differs from the source only in its line ends. It is still owned, but the
  // comparison is by bytes, so it is replaced. Both start as 0644 and must end as 0600, so a
  // replacement does not inherit the old mode.
  for (const char* older :
       {"// test-marker:v1\nold\n", "// test-marker:v1\r\nexport default 1;\r\n"}) {
    env.scratch.write("agent/extensions/mine.ts", older, 0644);
    auto path = reconcileManagedPiExtensionFile(env.agent(), testSpec());
    ASSERT_TRUE(path) << path.error().message();
    EXPECT_EQ(env.scratch.read("agent/extensions/mine.ts"), kSource);
    EXPECT_EQ(statPath(*path)->st_mode & 0777, 0600u);
    EXPECT_THAT(env.scratch.list("agent/extensions"), ElementsAre("mine.ts"));
  }
}

TEST(ManagedExtensionFileTest, ForeignFilesAreNeverTouched) {
  struct Case {
    const char* name;
    ManagedPiExtensionSpec spec;
    bool refused;
  };
  // A foreign file is passed over only when the extension is disabled and the spec says to ignore
  // such files; the other three combinations are conflicts.
  const Case cases[] = {
      {"enabled", testSpec(), true},
      {"disabled", testSpec(true), true},
      {"enabled, ignored when disabled", testSpec(false, true), true},
      {"disabled and ignored", testSpec(true, true), false},
  };
  for (const auto& c : cases) {
    PiEnv env;
    // The marker is present but on the second line, so the file counts as the user's own.
    const std::string foreign = "// my own\n// test-marker:v1\n";
    const std::string target = env.scratch.write("agent/extensions/mine.ts", foreign, 0644);
    testing::ageFile(target);
    auto result = reconcileManagedPiExtensionFile(env.agent(), c.spec);
    if (c.refused) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error().message(),
                "Pi extension conflict at " + target + ": file is not owned by tarnline");
    } else {
      ASSERT_TRUE(result) << c.name;
      EXPECT_EQ(*result, "");
    }
    EXPECT_EQ(env.scratch.read("agent/extensions/mine.ts"), foreign) << c.name;
    EXPECT_EQ(testing::mtimeOf(target), 1000000000) << c.name;
    EXPECT_EQ(statPath(target)->st_mode & 0777, 0644u) << c.name;
  }
}

TEST(ManagedExtensionFileTest, GoesOnlyIntoAnExtensionsFolderTheUserAloneCanChange) {
  struct Case {
    std::string name;
    mode_t mode;
    uid_t owner;
    bool linked;      // the extensions folder a link to the folder, else the folder itself
    std::string why;  // empty: written
  };
  const uid_t me = ::geteuid();
  // What counts is the folder behind the link, not the link. Reading by others is fine, writing is
  // not: 0755 passes, while 0770 is refused for the group's write bit alone. The sticky bit in
  // 01777 does not help, since other users could still add files.
  const Case cases[] = {
      {"own private folder behind a link", 0700, me, true, ""},
      {"own folder others may read, behind a link", 0755, me, true, ""},
      {"shared sticky folder behind a link", 01777, me, true, "is writable by other users"},
      {"folder open to all behind a link", 0777, me, true, "is writable by other users"},
      {"another user's folder behind a link", 0755, 12346, true,
       "belongs to another user (uid 12346)"},
      {"the folder itself open to all", 0777, me, false, "is writable by other users"},
      {"the folder itself group-writable", 0770, me, false, "is writable by other users"},
  };
  for (const auto& c : cases) {
    if (c.owner != me && me != 0) continue;  // giving a folder away needs root
    PiEnv env;
    const std::string extensions = env.scratch.file("agent/extensions");
    const std::string folder = c.linked ? env.scratch.file("elsewhere") : extensions;
    ASSERT_TRUE(makeDirs(folder, 0700));
    // Set separately because the umask can take bits away from the mode given when a folder is
    // created.
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    ASSERT_EQ(::chown(folder.c_str(), c.owner, c.owner), 0);
    if (c.linked) {
      // With a link, the folder was made elsewhere, so the agent folder has to be created before
      // the link can be placed in it. Without one, creating the extensions folder has already made
      // its parent.
      ASSERT_TRUE(makeDirs(env.agent(), 0700));
      ASSERT_EQ(::symlink(folder.c_str(), extensions.c_str()), 0);
    }

    auto path = reconcileManagedPiExtensionFile(env.agent(), testSpec());
    if (c.why.empty()) {
      ASSERT_TRUE(path) << c.name << ": " << path.error().message();
      // The path comes back as it was asked for, through the link and not resolved to the folder
      // behind it.
      EXPECT_EQ(*path, extensions + "/mine.ts") << c.name;
      EXPECT_EQ(env.scratch.read(c.linked ? "elsewhere/mine.ts" : "agent/extensions/mine.ts"),
                kSource);
      continue;
    }
    ASSERT_FALSE(path) << c.name;
    // The advice depends on the case: a linked folder may belong to someone else, so the user is
    // told to link another one, while the user's own folder gets the chmod command that mends it.
    EXPECT_EQ(path.error().message(), c.linked ? "Pi extensions folder " + extensions +
                                                     " is a link to " + folder + ", which " +
                                                     c.why + "; link it to a folder of your own"
                                               : "Pi extensions folder " + extensions + " " +
                                                     c.why + "; run: chmod go-w " + extensions)
        << c.name;
    EXPECT_THAT(env.scratch.list(c.linked ? "elsewhere" : "agent/extensions"), IsEmpty()) << c.name;
    // A refusal leaves the permissions as they were; the mask 07777 takes in the sticky bit as
    // well.
    EXPECT_EQ(statPath(folder)->st_mode & 07777, c.mode) << c.name;
  }
}

TEST(ManagedExtensionFileTest, DisabledRemovesOnlyAnOwnedFileAndCreatesNothing) {
  PiEnv env;
  auto none = reconcileManagedPiExtensionFile(env.agent(), testSpec(true));
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, "");
  EXPECT_FALSE(pathExists(env.scratch.file("agent/extensions")));

  // Ownership rests on the marker alone, so an outdated text is removed just like a current one.
  // The folder itself stays.
  env.scratch.write("agent/extensions/mine.ts", "// test-marker:v1\nold\n");
  auto removed = reconcileManagedPiExtensionFile(env.agent(), testSpec(true));
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, "");
  EXPECT_THAT(env.scratch.list("agent/extensions"), IsEmpty());
}

TEST(ManagedExtensionFileTest, AFailingWriteKeepsThePreviousFileAndNoStaging) {
  PiEnv env;
  const std::string old = "// test-marker:v1\nold\n";
  env.scratch.write("agent/extensions/mine.ts", old);
  // 17 bytes of marker, a newline and 4096 more make 4114 bytes, well over the limit of 1024, so
  // the write breaks off with part of the text already on disk.
  std::string big(std::string(kMarker) + "\n" + std::string(4096, 'x'));
  ManagedPiExtensionSpec spec = testSpec();
  spec.source = big;
  // Declared outside the block so that it outlives the limit, which must be lifted before the
  // checks run. It starts as a success, so the failure seen below can only come from the call.
  Result<std::string> result = std::string();
  {
    FileSizeLimit limit(1024);
    result = reconcileManagedPiExtensionFile(env.agent(), spec);
  }
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().message(), StartsWith("stage test extension: write "));
  EXPECT_EQ(env.scratch.read("agent/extensions/mine.ts"), old);
  EXPECT_THAT(env.scratch.list("agent/extensions"), ElementsAre("mine.ts"));
}

TEST(ManagedExtensionFileTest, ReportsWhatItCannotReadOrPlace) {
  PiEnv env;
  // Writing a file below mine.ts turns mine.ts itself into a folder.
  env.scratch.write("agent/extensions/mine.ts/inside", "a folder in the way");
  auto unreadable = reconcileManagedPiExtensionFile(env.agent(), testSpec());
  ASSERT_FALSE(unreadable);
  EXPECT_THAT(unreadable.error().message(), StartsWith("read test extension: "));

  PiEnv env2;
  // Looking up a name below a plain file fails with ENOTDIR, not ENOENT. It is therefore reported
  // as a read error and not taken for a missing file to install.
  env2.scratch.write("agent/extensions", "a file where the folder goes");
  auto noFolder = reconcileManagedPiExtensionFile(env2.agent(), testSpec());
  ASSERT_FALSE(noFolder);
  EXPECT_THAT(noFolder.error().message(), StartsWith("read test extension: "));

  // With neither a configured folder nor a home there is no agent folder; the call must say so
  // instead of writing to a path relative to the current directory.
  auto noAgent = reconcileManagedPiExtensionFile(piAgentDir("", ""), testSpec());
  ASSERT_FALSE(noAgent);
  EXPECT_EQ(noAgent.error().message(), "cannot resolve Pi configuration directory");

  // A FIFO would hold the launch until someone writes to it, a device would
  // be read without end: refused at once, and left where they are.
  for (const bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "FIFO" : "link to /dev/zero");
    PiEnv hostile;
    ASSERT_TRUE(makeDirs(hostile.scratch.file("agent/extensions"), 0700));
    const std::string path = hostile.scratch.file("agent/extensions/mine.ts");
    ASSERT_EQ(fifo ? ::mkfifo(path.c_str(), 0600) : ::symlink("/dev/zero", path.c_str()), 0);
    auto refused = reconcileManagedPiExtensionFile(hostile.agent(), testSpec());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "read test extension: " + path + " is not a regular file");
    // Looked at with lstat, because following the link would show the device and not whether the
    // link is still there.
    EXPECT_TRUE(fifo ? S_ISFIFO(lstatPath(path)->st_mode) : S_ISLNK(lstatPath(path)->st_mode));
  }
}

TEST(ManagedExtensionFileTest, AgentFolderIsTheGivenOneElseInTheHomeFolder) {
  PiEnv env;
  // A given folder is handed back unchanged, relative path and trailing slash included; the home
  // is used only when none is given.
  EXPECT_EQ(piAgentDir("relative/agent/", env.home()), "relative/agent/");
  auto path = reconcileManagedPiExtensionFile(piAgentDir("", env.home()), testSpec());
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, env.scratch.file("home/.pi/agent/extensions/mine.ts"));
}

// The settings as the launch reads them from these variables.
config::Config configWith(std::map<std::string, std::string> vars) {
  // An unset variable reads as an empty string, so the settings cannot tell it from one set to
  // nothing.
  return config::resolveConfig([&](std::string_view name) {
    auto it = vars.find(std::string(name));
    return it == vars.end() ? std::string() : it->second;
  });
}

TEST(ManagedExtensionFileTest, TheTwoManagedExtensionsFollowTheirSwitches) {
  struct Case {
    const char* providerSwitch;
    bool providerOn;
  };
  // The null case leaves the variable out of the map. Unset, empty, "1" and "true" keep the
  // provider on, while " OFF " turns it off despite its blanks and capitals.
  for (const Case c : {Case{nullptr, true}, Case{"", true}, Case{"1", true}, Case{"true", true},
                       Case{" OFF ", false}}) {
    PiEnv env;
    std::map<std::string, std::string> vars;
    if (c.providerSwitch) vars["TL_PI_MANAGED_PROVIDER"] = c.providerSwitch;
    auto provider = reconcileManagedPiExtension(env.agent(), configWith(vars).managedProvider);
    ASSERT_TRUE(provider) << provider.error().message();
    if (c.providerOn) {
      EXPECT_EQ(*provider, env.scratch.file("agent/extensions/tarnline.ts"));
      EXPECT_EQ(env.scratch.read("agent/extensions/tarnline.ts"), embedded::tarnlineExtension());
    } else {
      EXPECT_EQ(*provider, "");
      EXPECT_FALSE(pathExists(env.scratch.file("agent/extensions/tarnline.ts")));
    }
  }

  PiEnv env;
  env.scratch.write("agent/extensions/tarnline-ui.ts", "// the person's own\n");
  auto blocked = reconcileManagedPiUIExtension(env.agent(), configWith({}).compactUI);
  ASSERT_FALSE(blocked);
  EXPECT_THAT(blocked.error().message(), StartsWith("Pi extension conflict at "));
  // Same foreign file, but with the switch off: the UI extension steps aside, and a person's own
  // file of that name does not stop the launch.
  auto ignored = reconcileManagedPiUIExtension(env.agent(),
                                               configWith({{"TL_PI_COMPACT_UI", "no"}}).compactUI);
  ASSERT_TRUE(ignored);
  EXPECT_EQ(*ignored, "");
  EXPECT_EQ(env.scratch.read("agent/extensions/tarnline-ui.ts"), "// the person's own\n");

  env.scratch.write("agent/extensions/tarnline.ts", "// the person's own\n");
  // The provider extension is stricter: a foreign file under its name is a conflict even when it
  // is switched off.
  EXPECT_FALSE(reconcileManagedPiExtension(
      env.agent(), configWith({{"TL_PI_MANAGED_PROVIDER", "off"}}).managedProvider));
}

TEST(PiTarnCodexExtensionTest, KeepsThePrivateCopyExactlyCurrent) {
  PiEnv env;
  // This text has no marker line, which shows that ownership plays no part for this copy.
  auto path = ensurePiTarnCodexExtensionWith(env.launcher(), "text v1\n");
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(*path, env.scratch.file("home/.tarnline/pi-tarn-codex/index.ts"));
  EXPECT_EQ(statPath(*path)->st_mode & 0777, 0600u);
  EXPECT_EQ(statPath(dirName(*path))->st_mode & 0777, 0700u);

  testing::ageFile(*path);
  ASSERT_TRUE(ensurePiTarnCodexExtensionWith(env.launcher(), "text v1\n"));
  EXPECT_EQ(testing::mtimeOf(*path), 1000000000);

  // The edit is overwritten without a conflict, unlike in the agent's extensions folder: this copy
  // lives in the launcher home and is not meant to be changed by hand.
  env.scratch.write("home/.tarnline/pi-tarn-codex/index.ts", "text v1\n// edited\n");
  ASSERT_TRUE(ensurePiTarnCodexExtensionWith(env.launcher(), "text v1\n"));
  EXPECT_EQ(env.scratch.read("home/.tarnline/pi-tarn-codex/index.ts"), "text v1\n");

  // Without a text of its own, the call writes the embedded extension, the same one the managed
  // provider installs.
  ASSERT_TRUE(ensurePiTarnCodexExtension(env.launcher()));
  EXPECT_EQ(env.scratch.read("home/.tarnline/pi-tarn-codex/index.ts"),
            embedded::tarnlineExtension());

  // Neither read nor written through: a FIFO there would hold the launch.
  ASSERT_TRUE(removePath(*path));
  ASSERT_EQ(::mkfifo(path->c_str(), 0600), 0);
  auto fifo = ensurePiTarnCodexExtensionWith(env.launcher(), "text v1\n");
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().message(), *path + " is not a regular file");
}

}  // namespace
}  // namespace tl::piconfig
