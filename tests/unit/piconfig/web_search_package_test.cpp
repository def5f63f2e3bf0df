/*
 * Tests installing, updating, listing and removing the launcher's web-search package in Pi's agent
 * folder. Most tests go through reconcileManagedWebSearch, which judges the package folder, stages
 * a new copy if needed, installs its dependencies, swaps it in and then updates the "packages"
 * list in the settings. FakeInstaller replaces the dependency step in them, while the npm tests at
 * the end run a real command, one of them against a registry on this machine. The remaining tests
 * cover the settings entry alone, with its rule of exactly one entry or none.
 */
#include "piconfig/web_search_package.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <mutex>

#include "base/json.h"
#include "base/text.h"
#include "piconfig/agent_dir.h"
#include "piconfig/package_setting.h"
#include "support/http_server.h"
#include "support/pi_archive.h"
#include "unit/piconfig/pi_env.h"

namespace tl::piconfig {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::PiEnv;
using ::testing::StartsWith;

// The patch text under tarnlineFork marks a folder as the launcher's own: the tests below treat
// the same package name with another patch as foreign, and an older version with this patch as
// owned. The version here is tarn.6 while the folder is named tarn.1; the tests accept that as
// current, so the folder name does not have to follow the version.
constexpr std::string_view kOwnedManifest = R"({
  "name": "@tarnline/pi-web-access",
  "version": "0.13.0-tarn.6",
  "private": true,
  "dependencies": {
    "@mozilla/readability": "0.6.0"
  },
  "tarnlineFork": {
    "upstream": "pi-web-access@0.13.0",
    "patch": "TL-10 managed tarn-codex seam v1"
  }
}
)";

// Pins the one dependency exactly, as the real package's lock file does.
constexpr std::string_view kLock = R"({
  "name": "@tarnline/pi-web-access",
  "version": "0.13.0-tarn.6",
  "lockfileVersion": 3,
  "requires": true,
  "packages": {
    "": {
      "name": "@tarnline/pi-web-access",
      "version": "0.13.0-tarn.6",
      "dependencies": {
        "@mozilla/readability": "0.6.0"
      }
    },
    "node_modules/@mozilla/readability": {
      "version": "0.6.0",
      "integrity": "sha512-juG5VWh4qAivzTAeMzvY9xs9HY5rAcr2E4I7tiSSCokRFi7XIZCAu92ZkSTsIj1OPceCifL3cpfteP3pDT9/QQ==",
      "license": "Apache-2.0",
      "engines": {
        "node": ">=14.0.0"
      }
    }
  }
}
)";

// A small tree for the functions that take the files as an argument. Installing and inspecting
// must be given the same tree, because a package counts as current only against the files it is
// compared with.
const embedded::File kFixtureTree[] = {
    {"index.ts", "export default function () {}\n", false},
    {"package-lock.json", kLock, false},
    {"package.json", kOwnedManifest, false},
    {"skills/librarian/SKILL.md", "# librarian\n", false},
};

// Stands in for npm: records the staged folders and installs the marker
// dependency, or fails.
struct FakeInstaller {
  // Gets one entry per dependency install, so its size tells how many installs were tried, failed
  // ones included.
  std::vector<std::string> staged;
  // When set, it is returned after the folder has been recorded and before anything is written, as
  // if npm had failed in the staged folder.
  std::optional<std::string> failure;
  // Collects the progress text over all calls, so a second install would make it longer than one
  // line.
  std::string said;

  // The returned installer holds a pointer to this object, which must therefore outlive it. The
  // npm command in it is never run, since the replacement function ignores its first argument.
  WebSearchInstaller use() {
    return {
        .npm = searchPathNpm(""),
        .installDependencies = [this](const NpmCommand&, const std::string& dir) -> Result<void> {
          staged.push_back(dir);
          if (failure) return fail(*failure);
          return writeFileIn(dir, "node_modules/@mozilla/readability/package.json", "{}");
        },
        .progress = appendingTo(said)};
  }
  static Result<void> writeFileIn(const std::string& dir, const std::string& rel,
                                  std::string_view text) {
    // The parents have to exist before the file is written; if making them fails, that error is
    // returned and no file is tried.
    TL_TRY(makeDirs(dirName(joinPath(dir, rel)), 0700));
    return writeFile(joinPath(dir, rel), text, 0600);
  }
};

// The machine's npm, on the search path the tests were started with.
NpmCommand machineNpm() {
  const char* path = std::getenv("PATH");
  // getenv gives null for an unset variable, which must not be turned into a string, so an empty
  // search path takes its place.
  return searchPathNpm(path ? path : "");
}

// The folder name is spelled out here and not asked of the tested code, so that the first test can
// compare managedWebSearchPackagePath with it.
std::string packagePath(const PiEnv& env) {
  return env.scratch.file("agent/tarnline/pi-web-access-0.13.0-tarn.1");
}

// An installed owned package with a marker file to tell copies apart.
void placePackage(const PiEnv& env, std::string_view manifest, bool withDependency) {
  const std::string base = "agent/tarnline/pi-web-access-0.13.0-tarn.1/";
  env.scratch.write(base + "package.json", manifest);
  // An install that replaces the whole folder removes this file, while one that is abandoned
  // leaves it. It is in neither of the trees being installed.
  env.scratch.write(base + "old-marker", "old");
  if (withDependency)
    env.scratch.write(base + "node_modules/@mozilla/readability/package.json", "{}");
}

// Both the read and the parse are taken for granted, so call this only when the settings file
// exists and holds valid JSON.
Json settingsJson(const PiEnv& env) {
  return *parseSingleJsonValue(env.readSettings());
}

TEST(ManagedWebSearchTest, FirstLaunchInstallsTheEmbeddedPackageAndListsIt) {
  PiEnv env;
  FakeInstaller installer;
  env.writeSettings(R"({"packages": ["npm:other"]})");
  auto state = reconcileManagedWebSearch(env.folders(), true, true, installer.use());
  ASSERT_TRUE(state) << state.error().message();
  EXPECT_EQ(*state, ManagedWebSearchState::Installed);

  const std::string path = packagePath(env);
  EXPECT_EQ(managedWebSearchPackagePath(env.agent()), path);
  ASSERT_EQ(installer.staged.size(), 1u);
  // Equality, not containment: exactly one announcement may have been made so far.
  EXPECT_EQ(installer.said, webSearchInstallLine);
  // The dependencies go into a separate staging folder with this prefix and not into the final
  // path, so a failed install cannot leave a half-filled package there.
  EXPECT_THAT(baseName(installer.staged[0]), StartsWith(".pi-web-access-stage-"));
  for (const auto& file : embedded::webAccessTree()) {
    const std::string copied = joinPath(path, file.path);
    // The scratch helpers take paths relative to their root, so the root and the slash after it,
    // size() + 1 characters, are cut off.
    EXPECT_EQ(env.scratch.read(copied.substr(env.scratch.path().size() + 1)), file.bytes)
        << file.path;
    EXPECT_EQ(statPath(copied)->st_mode & 0777, 0600u) << file.path;
  }
  EXPECT_EQ(statPath(joinPath(path, "skills/librarian"))->st_mode & 0777, 0700u);
  // The staging folder must be gone from beside the package once it is in place.
  EXPECT_THAT(env.scratch.list("agent/tarnline"), ElementsAre("pi-web-access-0.13.0-tarn.1"));
  // The person's own entry keeps its place and the managed path is added after it.
  EXPECT_EQ(settingsJson(env)["packages"], Json({"npm:other", path}));
  EXPECT_EQ(inspectManagedPackageSetting(env.agent(), path), true);

  // Current now: the next launch changes nothing.
  testing::ageFile(env.settingsPath());
  ASSERT_TRUE(reconcileManagedWebSearch(env.folders(), true, true, installer.use()));
  // Still one staged folder and one announcement: a package that is current and listed leads
  // neither to an install nor to a settings write.
  EXPECT_EQ(installer.staged.size(), 1u);
  EXPECT_EQ(installer.said, webSearchInstallLine);
  EXPECT_EQ(testing::mtimeOf(env.settingsPath()), 1000000000);
}

TEST(ManagedWebSearchTest, TheEmbeddedPackageCountsAsTheLaunchersOwn) {
  PiEnv env;
  const std::string path = packagePath(env);
  for (const auto& file : embedded::webAccessTree()) {
    env.scratch.write(joinPath(path, file.path).substr(env.scratch.path().size() + 1), file.bytes);
  }
  auto before = inspectManagedWebSearchPackage(path);
  ASSERT_TRUE(before);
  EXPECT_FALSE(before->foreign);
  EXPECT_FALSE(before->current);  // no dependencies yet
  env.scratch.write(joinPath(path, "node_modules/@mozilla/readability/package.json")
                        .substr(env.scratch.path().size() + 1),
                    "{}");
  // The dependency's package.json was the only thing added since the check above, so its presence
  // is what turns an owned package into a current one.
  EXPECT_TRUE(inspectManagedWebSearchPackage(path)->current);
}

// An install by an earlier launcher that carried the package's TypeScript
// modules under the same version: the manifest names index.ts and the
// modules are .ts files. It is the launcher's own, not current, and the next
// launch puts the embedded files in its place.
TEST(ManagedWebSearchTest, AnInstallOfAnEarlierBuildGetsTheEmbeddedFiles) {
  PiEnv env;
  FakeInstaller installer;
  const std::string path = packagePath(env);
  const std::string base = "agent/tarnline/pi-web-access-0.13.0-tarn.1/";
  for (const auto& file : embedded::webAccessTree()) {
    std::string name(file.path);
    std::string bytes(file.bytes);
    if (name == "package.json") {
      const auto entry = bytes.find(R"("./index.js")");
      ASSERT_NE(entry, std::string::npos);
      // The quoted name is 12 characters long, ten for ./index.js and two for the quotes, and its
      // replacement has the same length. Including the quotes keeps the match to the whole JSON
      // string.
      bytes.replace(entry, 12, R"("./index.ts")");
    }
    // Only names that end in .js are changed; package.json and package-lock.json do not match and
    // keep their names.
    if (name.ends_with(".js")) name = name.substr(0, name.size() - 3) + ".ts";
    env.scratch.write(base + name, bytes);
  }
  // With the dependency in place, missing dependencies cannot be the reason why this package is
  // not current; only its files can.
  env.scratch.write(base + "node_modules/@mozilla/readability/package.json", "{}");
  auto before = inspectManagedWebSearchPackage(path);
  ASSERT_TRUE(before);
  EXPECT_FALSE(before->foreign);
  EXPECT_FALSE(before->current);

  ASSERT_TRUE(reconcileManagedWebSearch(env.folders(), true, true, installer.use()));
  EXPECT_EQ(installer.staged.size(), 1u);
  for (const auto& file : embedded::webAccessTree()) {
    EXPECT_EQ(env.scratch.read(base + std::string(file.path)), file.bytes) << file.path;
  }
  // The old folder has to be replaced as a whole. Copying the new files over it would leave the
  // .ts modules beside the .js ones.
  EXPECT_FALSE(pathExists(joinPath(path, "index.ts")));
  EXPECT_TRUE(inspectManagedWebSearchPackage(path)->current);

  // Current now: the next launch installs nothing.
  ASSERT_TRUE(reconcileManagedWebSearch(env.folders(), true, true, installer.use()));
  EXPECT_EQ(installer.staged.size(), 1u);
}

TEST(ManagedWebSearchTest, ForeignFoldersAreNeverTouched) {
  struct Case {
    const char* name;
    std::optional<std::string> manifest;  // nullopt: a folder without package.json
  };
  const Case cases[] = {
      {"published package", R"({"name": "pi-web-access", "version": "0.13.0"})"},
      {"fork marker with another patch",
       R"({"name": "@tarnline/pi-web-access", "tarnlineFork": {"patch": "other"}})"},
      {"unparsable manifest", "{name: broken"},
      {"manifest that is an array", "[]"},
      {"no manifest", std::nullopt},
  };
  for (const auto& c : cases) {
    // Switching web search off would remove the package, so ownership has to be checked on that
    // way too and not only before an install.
    for (bool enabled : {true, false}) {
      PiEnv env;
      FakeInstaller installer;
      const std::string path = packagePath(env);
      // Stands for the person's own work in that folder, which must survive both an install and a
      // removal.
      env.scratch.write("agent/tarnline/pi-web-access-0.13.0-tarn.1/mine", "keep");
      if (c.manifest)
        env.scratch.write("agent/tarnline/pi-web-access-0.13.0-tarn.1/package.json", *c.manifest);
      auto state = reconcileManagedWebSearch(env.folders(), enabled, true, installer.use());
      ASSERT_FALSE(state) << c.name;
      EXPECT_EQ(state.error().message(),
                "managed web-search path " + path + " is not owned by tarnline")
          << c.name;
      EXPECT_EQ(env.scratch.read("agent/tarnline/pi-web-access-0.13.0-tarn.1/mine"), "keep");
      EXPECT_THAT(installer.staged, IsEmpty()) << c.name;
      // The refusal comes before the settings are touched, so no settings file appears.
      EXPECT_FALSE(pathExists(env.settingsPath())) << c.name;
    }
  }
}

// Pi loads the package from its folder under the agent folder: one that
// another user owns or may write (also behind a link) could hold their code
// by the time Pi starts. Nothing is installed or removed there, and the
// settings no longer list it, whether web search is on or off.
TEST(ManagedWebSearchTest, AFolderOthersCouldChangeGetsNoPackageAndIsNotListed) {
  struct Case {
    std::string name;
    mode_t mode;
    uid_t owner;
    bool behindLink;
    std::string why;  // empty: the user's alone
  };
  // The effective user is what file access and chown go by. If it is not root, the two cases with
  // a foreign owner are skipped, because giving a folder away would fail.
  const uid_t me = ::geteuid();
  const std::vector<Case> cases = {
      {"a link to the user's own private folder", 0700, me, true, ""},
      {"a link to a shared sticky folder", 01777, me, true, "is writable by other users"},
      {"a link to another user's folder", 0755, 12346, true, "belongs to another user (uid 12346)"},
      {"a folder open to all", 0777, me, false, "is writable by other users"},
      {"another user's folder", 0755, 12346, false, "belongs to another user (uid 12346)"},
  };
  for (const auto& c : cases) {
    if (c.owner != me && me != 0) continue;  // giving a folder away needs root
    for (bool enabled : {true, false}) {
      const std::string what = c.name + (enabled ? ", on" : ", off");
      PiEnv env;
      testing::ScratchDir elsewhere;
      FakeInstaller installer;
      const std::string tarnline = env.scratch.file("agent/tarnline");
      const std::string path = packagePath(env);
      // This is the real folder whose mode and owner are set. Behind a link it lies in another
      // scratch folder, and tarnline is then only the link to it.
      const std::string folder = c.behindLink ? elsewhere.file("tarnline") : tarnline;
      ASSERT_TRUE(makeDirs(env.agent(), 0700));
      ASSERT_TRUE(makeDirs(folder, 0700));
      if (c.behindLink) {
        ASSERT_EQ(::symlink(folder.c_str(), tarnline.c_str()), 0);
      }
      // The package starts out listed, so the refused cases can show that its entry is taken out.
      env.writeSettings(Json({{"packages", Json::array({"npm:other", path})}}).dump());
      if (!c.why.empty()) {
        // What the other user left there, in the launcher's place.
        ASSERT_TRUE(makeDirs(joinPath(folder, "pi-web-access-0.13.0-tarn.1"), 0755));
        ASSERT_TRUE(writeFile(joinPath(folder, "pi-web-access-0.13.0-tarn.1/package.json"),
                              R"({"name": "theirs"})", 0644));
      }
      // Set explicitly because a mode passed when creating a folder is cut by the umask, and 0777
      // or the sticky 01777 might not come through.
      ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
      ASSERT_EQ(::chown(folder.c_str(), c.owner, c.owner), 0);

      auto state = reconcileManagedWebSearch(env.folders(), enabled, true, installer.use());
      if (c.why.empty()) {
        ASSERT_TRUE(state) << what << ": " << state.error().message();
        // A link to a private folder of the user's own is accepted: on adds nothing to the list as
        // the path is already there, and off takes it out.
        EXPECT_EQ(settingsJson(env)["packages"],
                  enabled ? Json({"npm:other", path}) : Json({"npm:other"}))
            << what;
        continue;
      }
      ASSERT_FALSE(state) << what;
      // The advice depends on the case. A link should point to a folder of one's own, a folder of
      // another user is to be moved aside, and one's own folder that is too open needs only chmod
      // go-w. For a link, the message names both the link and its target.
      const std::string refusal =
          c.behindLink ? tarnline + " is a link to " + folder + ", which " + c.why +
                             "; link it to a folder of your own"
          : c.owner != me
              ? folder + " " + c.why + "; move it aside: mv " + folder + " " + folder + ".foreign"
              : folder + " " + c.why + "; run: chmod go-w " + folder;
      EXPECT_EQ(state.error().message(), "Pi web-search folder " + refusal) << what;
      EXPECT_THAT(installer.staged, IsEmpty()) << what;
      // The call fails and yet the settings change: Pi must not go on loading a package from a
      // folder that was just refused.
      EXPECT_EQ(settingsJson(env)["packages"], Json({"npm:other"})) << what;
      EXPECT_EQ(readFile(joinPath(folder, "pi-web-access-0.13.0-tarn.1/package.json"), 100),
                R"({"name": "theirs"})")
          << what;
      // The mask 07777 keeps the sticky bit in the comparison, which 0777 would drop for the 01777
      // case.
      EXPECT_EQ(statPath(folder)->st_mode & 07777, c.mode) << what;
    }
  }
}

TEST(ManagedWebSearchTest, ReinstallsAnOwnedPackageThatIsNotCurrent) {
  struct Case {
    const char* name;
    std::string manifest;
    bool withDependency;
  };
  const Case cases[] = {
      {"older fork version",
       R"({"name": "@tarnline/pi-web-access", "version": "0.13.0-tarn.5",
           "tarnlineFork": {"patch": "TL-10 managed tarn-codex seam v1"}})",
       true},
      {"dependencies missing", std::string(kOwnedManifest), false},
      {"another module under the same version", std::string(kOwnedManifest), true},
  };
  for (const auto& c : cases) {
    PiEnv env;
    FakeInstaller installer;
    placePackage(env, c.manifest, c.withDependency);
    // All of the fixture's files but one, which another build wrote.
    for (const auto& file : kFixtureTree) {
      if (file.path == "package.json") continue;
      env.scratch.write("agent/tarnline/pi-web-access-0.13.0-tarn.1/" + std::string(file.path),
                        file.path == "index.ts" ? "// another build\n" : file.bytes);
    }
    // Installs directly, past the reconcile step, so this test involves no settings file and no on
    // or off switch.
    ASSERT_TRUE(installManagedWebSearchPackageFrom(env.launcher(), packagePath(env), kFixtureTree,
                                                   installer.use()))
        << c.name;
    EXPECT_EQ(env.scratch.read("agent/tarnline/pi-web-access-0.13.0-tarn.1/package.json"),
              kOwnedManifest);
    // The marker is gone, so the old folder was replaced and not filled up with the new files.
    EXPECT_FALSE(pathExists(joinPath(packagePath(env), "old-marker"))) << c.name;
    EXPECT_TRUE(inspectManagedWebSearchPackage(packagePath(env), kFixtureTree)->current) << c.name;
    EXPECT_THAT(env.scratch.list("agent/tarnline"), ElementsAre("pi-web-access-0.13.0-tarn.1"));
  }
}

TEST(ManagedWebSearchTest, AFailingDependencyInstallKeepsThePreviousPackage) {
  PiEnv env;
  FakeInstaller installer;
  installer.failure = "install pinned web-search dependencies: exit status 1: npm error";
  // The missing dependency makes this owned package out of date, which is what starts the install
  // that then fails.
  placePackage(env, kOwnedManifest, false);
  env.writeSettings("{}");
  auto state = reconcileManagedWebSearch(env.folders(), true, true, installer.use());
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().message(), *installer.failure);
  // The old folder may be replaced only after the dependency step has succeeded, so a failure
  // leaves it in place, and the staging folder is cleared away as well.
  EXPECT_EQ(env.scratch.read("agent/tarnline/pi-web-access-0.13.0-tarn.1/old-marker"), "old");
  EXPECT_THAT(env.scratch.list("agent/tarnline"), ElementsAre("pi-web-access-0.13.0-tarn.1"));
  // Web search is on, yet the settings stay byte for byte the same: the package is listed only
  // after it was installed.
  EXPECT_EQ(env.readSettings(), "{}");
}

TEST(ManagedWebSearchTest, SwitchedOffRemovesThePackageAndItsEntryOnly) {
  PiEnv env;
  FakeInstaller installer;
  placePackage(env, kOwnedManifest, true);
  const std::string path = packagePath(env);
  // The path is listed twice and a number stands between the two entries. Both path entries must
  // go, while "a" and 7 stay in their order.
  env.writeSettings(R"({"packages": ["a", ")" + path + R"(", 7, ")" + path + R"("]})");
  auto state = reconcileManagedWebSearch(env.folders(), false, true, installer.use());
  ASSERT_TRUE(state) << state.error().message();
  EXPECT_EQ(*state, ManagedWebSearchState::Unavailable);
  EXPECT_FALSE(pathExists(path));
  // Only the package folder is removed; its parent stays even though it is now empty.
  EXPECT_TRUE(pathExists(env.scratch.file("agent/tarnline")));
  EXPECT_EQ(settingsJson(env)["packages"], Json({"a", 7}));

  // Nothing left to remove: the settings file is not written again.
  testing::ageFile(env.settingsPath());
  ASSERT_TRUE(reconcileManagedWebSearch(env.folders(), false, true, installer.use()));
  EXPECT_EQ(testing::mtimeOf(env.settingsPath()), 1000000000);
  EXPECT_THAT(installer.staged, IsEmpty());
}

TEST(ManagedWebSearchTest, SwitchedOffWithoutAnythingInstalledWritesNothing) {
  PiEnv env;
  EXPECT_EQ(reconcileManagedWebSearch(env.folders(), false, true, {.npm = searchPathNpm("")}),
            ManagedWebSearchState::Unavailable);
  EXPECT_FALSE(pathExists(env.settingsPath()));
}

TEST(ManagedWebSearchTest, NotEligibleTouchesNothing) {
  PiEnv env;
  FakeInstaller installer;
  EXPECT_EQ(reconcileManagedWebSearch(env.folders(), true, false, installer.use()),
            ManagedWebSearchState::Unavailable);
  // The listing covers the whole scratch folder, so neither the home nor the agent folder may have
  // been created, not even for a lock file.
  EXPECT_THAT(env.scratch.list(), IsEmpty());
  EXPECT_THAT(installer.staged, IsEmpty());
}

TEST(ManagedWebSearchTest, WithoutAnAgentFolderItIsBroken) {
  PiEnv env;
  auto state = reconcileManagedWebSearch(env.folders(piAgentDir("", "")), true, true,
                                         {.npm = searchPathNpm("")});
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().message(), "cannot resolve Pi configuration directory");
}

TEST(ManagedPackageSettingTest, KeepsExactlyOneEntryOrNone) {
  const std::string p = "/agent/tarnline/pkg";
  struct Case {
    const char* name;
    std::string before;
    bool present;
    std::string after;  // "" : not written; otherwise the "packages" value
  };
  // Entries are compared as text, so the path with a trailing slash is a different entry and
  // stays. Of two equal entries the first keeps its place: [p, "a", p] becomes [p, "a"]. Removing
  // the last entry leaves an empty list and not a missing key, and a missing key is not created
  // when nothing is wanted.
  const Case cases[] = {
      {"missing key, wanted", "{}", true, R"(["/agent/tarnline/pkg"])"},
      {"appended last", R"({"packages": ["a", 5, {"x": 1}]})", true,
       R"(["a", 5, {"x": 1}, "/agent/tarnline/pkg"])"},
      {"once, wanted", R"({"packages": ["a", "/agent/tarnline/pkg"]})", true, ""},
      {"twice, wanted", R"({"packages": ["/agent/tarnline/pkg", "a", "/agent/tarnline/pkg"]})",
       true, R"(["/agent/tarnline/pkg", "a"])"},
      {"not the same text", R"({"packages": ["/agent/tarnline/pkg/"]})", true,
       R"(["/agent/tarnline/pkg/", "/agent/tarnline/pkg"])"},
      {"missing key, unwanted", "{}", false, ""},
      {"absent, unwanted", R"({"packages": ["a"]})", false, ""},
      {"twice, unwanted", R"({"packages": ["/agent/tarnline/pkg", "a", "/agent/tarnline/pkg"]})",
       false, R"(["a"])"},
      {"last one, unwanted", R"({"packages": ["/agent/tarnline/pkg"]})", false, "[]"},
  };
  for (const auto& c : cases) {
    PiEnv env;
    const std::string path = env.writeSettings(c.before);
    testing::ageFile(path);
    auto result = reconcileManagedPackageSetting(env.folders(), p, c.present);
    ASSERT_TRUE(result) << c.name << ": " << result.error().message();
    if (c.after.empty()) {
      EXPECT_EQ(env.readSettings(), c.before) << c.name;
      EXPECT_EQ(testing::mtimeOf(path), 1000000000) << c.name;
    } else {
      // Compares parsed values, so this test does not depend on how the file is laid out.
      EXPECT_EQ(settingsJson(env)["packages"], Json::parse(c.after)) << c.name;
    }
  }
}

TEST(ManagedPackageSettingTest, APackagesValueThatIsNotAListStopsEverything) {
  // A null value is refused like the other types, unlike a missing key, which counts as an empty
  // list in the test above.
  for (const char* value : {R"({"a": 1})", "5", "\"text\"", "null"}) {
    // Removal fails as well, although nothing could be found in such a value: a setting of unknown
    // shape is reported and not passed over.
    for (bool present : {true, false}) {
      PiEnv env;
      const std::string before = std::string(R"({"packages": )") + value + "}";
      const std::string path = env.writeSettings(before);
      testing::ageFile(path);
      auto result = reconcileManagedPackageSetting(env.folders(), "/p", present);
      ASSERT_FALSE(result) << value;
      EXPECT_EQ(result.error().message(), "Pi settings packages is not an array");
      EXPECT_EQ(env.readSettings(), before);
      EXPECT_EQ(testing::mtimeOf(path), 1000000000);
      auto inspected = inspectManagedPackageSetting(env.agent(), "/p");
      ASSERT_FALSE(inspected);
      EXPECT_EQ(inspected.error().message(), "Pi settings packages is not an array");
    }
  }
}

TEST(ManagedPackageSettingTest, InspectionReadsWithoutChanging) {
  struct Case {
    const char* name;
    std::optional<std::string> settings;
    std::variant<bool, std::string> want;  // enabled, or an error prefix
  };
  // True means exactly one entry, so a path listed twice gives false just like one that is absent.
  // A missing file is a plain false and no error. The parse errors begin differently from those of
  // an update, which add "without modifying it".
  const Case cases[] = {
      {"no file", std::nullopt, false},
      {"no key", R"({"theme": "x"})", false},
      {"once", R"({"packages": ["/p"]})", true},
      {"twice", R"({"packages": ["/p", "/p"]})", false},
      {"other entries", R"({"packages": ["/q", 1]})", false},
      {"malformed", R"({"packages": ["/p"],})", std::string("parse Pi settings: ")},
      {"trailing", R"({"packages": ["/p"]} {})", std::string("parse Pi settings: trailing")},
  };
  for (const auto& c : cases) {
    PiEnv env;
    if (c.settings) env.writeSettings(*c.settings);
    auto result = inspectManagedPackageSetting(env.agent(), "/p");
    if (std::holds_alternative<bool>(c.want)) {
      ASSERT_TRUE(result) << c.name << ": " << result.error().message();
      EXPECT_EQ(*result, std::get<bool>(c.want)) << c.name;
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_THAT(result.error().message(), StartsWith(std::get<std::string>(c.want))) << c.name;
    }
  }
}

// A registry on 127.0.0.1 that serves one package, a stand-in for
// @mozilla/readability 0.6.0: its document and its tarball, and what npm
// asked for.
class LoopbackRegistry {
 public:
  // The tarball and its digest are complete before the server starts, so the request handler can
  // read them without the lock.
  LoopbackRegistry() {
    tarball_ = testing::makeTarGz(
        {{.name = "package/package.json",
          .data = R"({"name": "@mozilla/readability", "version": "0.6.0", "main": "index.js"})"},
         {.name = "package/index.js", .data = "module.exports = {};\n"}});
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestSize = 0;
    EVP_Digest(tarball_.data(), tarball_.size(), digest, &digestSize, EVP_sha512(), nullptr);
    // Base64 turns every three bytes, rounded up, into four characters: the 64 bytes of a SHA-512
    // digest give 4 * 22 = 88. EVP_EncodeBlock also writes a closing zero byte, which lands on the
    // string's own terminator.
    std::string encoded(4 * ((digestSize + 2) / 3), '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), digest,
                    static_cast<int>(digestSize));
    integrity_ = "sha512-" + encoded;

    // One handler takes all GET requests, so asked() also shows paths the registry does not know.
    // It captures this, so the registry must stay where it was built.
    server_.server().Get(".*", [this](const httplib::Request& request,
                                      httplib::Response& response) {
      {
        // Requests arrive on the server's threads while the test may read the list. The lock
        // covers only the recording and is released before the answer is built.
        std::lock_guard lock(mutex_);
        asked_.push_back(request.path);
      }
      // npm names the scoped package with its "/" escaped, which the server
      // may hand on escaped or not.
      if (request.path == "/@mozilla%2freadability" || request.path == "/@mozilla%2Freadability" ||
          request.path == "/@mozilla/readability") {
        response.set_content(document(), "application/json");
      } else if (request.path == kTarballPath) {
        response.set_content(tarball_, "application/octet-stream");
      } else {
        response.status = 404;
        response.set_content("{}", "application/json");
      }
    });
    server_.start();
  }

  std::string url() const { return server_.url("/"); }
  const std::string& integrity() const { return integrity_; }
  // Returns a copy made under the lock, so the caller can look through it while requests still
  // come in.
  std::vector<std::string> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

  // kLock with the stand-in's digest.
  std::string lock() const {
    std::string text(kLock);
    // Must be the same digest as in kLock. If the two differ, find returns npos and replace throws
    // std::out_of_range. The exchange is needed because npm checks the downloaded tarball against
    // the integrity value in the lock file.
    const std::string real =
        "sha512-"
        "juG5VWh4qAivzTAeMzvY9xs9HY5rAcr2E4I7tiSSCokRFi7XIZCAu92ZkSTsIj1OPceCifL3cpfteP3pDT9/"
        "QQ==";
    text.replace(text.find(real), real.size(), integrity_);
    return text;
  }

  static constexpr const char* kTarballPath = "/@mozilla/readability/-/readability-0.6.0.tgz";

 private:
  // Built anew for each request, because the tarball address comes from the server. It has to
  // point there, or npm would fetch the tarball from elsewhere.
  std::string document() const {
    Json version = {{"name", "@mozilla/readability"},
                    {"version", "0.6.0"},
                    {"dist", {{"tarball", server_.url(kTarballPath)}, {"integrity", integrity_}}}};
    return Json{{"name", "@mozilla/readability"},
                {"dist-tags", {{"latest", "0.6.0"}}},
                {"versions", {{"0.6.0", version}}}}
        .dump();
  }

  std::string tarball_;
  std::string integrity_;
  // Mutable because asked() is const and still has to lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> asked_;
  // Declared last and therefore destroyed first, while the strings, the list and the mutex its
  // handler uses still exist.
  testing::TestHttpServer server_;
};

// The real npm, with a lock file that pins one small dependency, against a
// registry on this machine and a cache of the test's own.
TEST(ManagedWebSearchNpmTest, InstallsTheLockedDependenciesForReal) {
  PiEnv env;
  LoopbackRegistry registry;
  // npm reads npm_config_ variables from the environment, and they take precedence over npmrc
  // files, so the machine's own registry setting does not count here.
  env.set("npm_config_registry", registry.url());
  // A cache that starts empty makes npm download the tarball; with a shared one it might never ask
  // the registry, and the check on its requests would fail.
  env.set("npm_config_cache", env.scratch.file("npm-cache"));
  env.set("npm_config_update_notifier", "false");
  const std::string lock = registry.lock();
  const embedded::File tree[] = {
      {"index.ts", "export default function () {}\n", false},
      {"package-lock.json", lock, false},
      {"package.json", kOwnedManifest, false},
      {"skills/librarian/SKILL.md", "# librarian\n", false},
  };
  // Only npm is given here and no replacement for the dependency step, so the built-in step runs
  // the real program.
  auto installedTree = installManagedWebSearchPackageFrom(env.launcher(), packagePath(env), tree,
                                                          {.npm = machineNpm()});
  ASSERT_TRUE(installedTree) << installedTree.error().message();
  EXPECT_THAT(registry.asked(), Contains(LoopbackRegistry::kTarballPath));
  auto inspected = inspectManagedWebSearchPackage(packagePath(env), tree);
  ASSERT_TRUE(inspected);
  EXPECT_TRUE(inspected->current);
  auto installed = parseSingleJsonValue(env.scratch.read(
      "agent/tarnline/pi-web-access-0.13.0-tarn.1/node_modules/@mozilla/readability/package.json"));
  ASSERT_TRUE(installed);
  EXPECT_EQ((*installed)["version"], "0.6.0");
  EXPECT_THAT(env.scratch.list("agent/tarnline"), ElementsAre("pi-web-access-0.13.0-tarn.1"));
}

// The launch may hand over npm as a program with its script in front (the
// managed Node and npm's script): that pair runs with npm's arguments after
// it, in the staged folder, and needs nothing from the search path. It runs
// without Node's compile cache, which npm would otherwise keep in the shared
// temporary folder. A shell and a script stand in for the pair and record
// what they were given.
TEST(ManagedWebSearchNpmTest, RunsTheGivenCommandWithItsLeadingArguments) {
  PiEnv env;
  const std::string record = env.scratch.file("npm-run");
  // The script writes its working folder, then one argument per line, then the two cache
  // variables, and creates the dependency so that the package counts as current. It calls pwd and
  // mkdir by full path because PATH leads nowhere useful. The form ${NAME-unset} prints "unset"
  // only if the variable does not exist, not if it is empty.
  const std::string script = env.scratch.write("npm-cli.sh", R"(/bin/pwd >"$NPM_RECORD"
printf '%s\n' "$@" >>"$NPM_RECORD"
echo "cache=${NODE_COMPILE_CACHE-unset}" "disabled=${NODE_DISABLE_COMPILE_CACHE-unset}" >>"$NPM_RECORD"
/bin/mkdir -p node_modules/@mozilla/readability
echo '{}' >node_modules/@mozilla/readability/package.json
)");
  env.set("NPM_RECORD", record);
  env.set("PATH", env.scratch.file("empty-bin"));
  // Set on purpose, so that "cache=unset" in the record proves the variable was removed for the
  // child and was not just missing.
  env.set("NODE_COMPILE_CACHE", "/tmp/node-compile-cache");
  auto installed = installManagedWebSearchPackageFrom(
      env.launcher(), packagePath(env), kFixtureTree,
      {.npm = NpmCommand{.program = "/bin/sh", .leadingArgs = {script}}});
  ASSERT_TRUE(installed) << installed.error().message();
  const std::string recorded = env.scratch.read("npm-run");
  // The fields are views into recorded, so that string needs a name and has to live as long as
  // they do.
  const std::vector<std::string_view> lines = splitFields(recorded);
  // One line for the folder, five for npm's arguments and two for the cache variables make eight.
  // The script's own path is not among them, since the shell keeps it out of "$@".
  ASSERT_EQ(lines.size(), 8u) << recorded;
  EXPECT_THAT(baseName(std::string(lines[0])), StartsWith(".pi-web-access-stage-"));
  EXPECT_THAT(std::vector(lines.begin() + 1, lines.end()),
              ElementsAre("ci", "--omit=dev", "--ignore-scripts", "--no-audit", "--no-fund",
                          "cache=unset", "disabled=1"));
  EXPECT_TRUE(inspectManagedWebSearchPackage(packagePath(env), kFixtureTree)->current);
}

TEST(ManagedWebSearchNpmTest, NpmFailuresCarryItsOutputAndLeaveNoStaging) {
  PiEnv env;
  // Without a lock file npm ci refuses to install.
  const embedded::File unlocked[] = {{"package.json", kOwnedManifest, false}};
  const std::string log = env.scratch.file("home/.tarnline/web-search-install.log");
  NpmCommand logged = machineNpm();
  // The log lies in the launcher's home, outside the staging folder, so it is still there after
  // staging has been cleared.
  logged.failureLog = log;
  auto refused = installManagedWebSearchPackageFrom(env.launcher(), packagePath(env), unlocked,
                                                    {.npm = logged});
  ASSERT_FALSE(refused);
  // The message keeps npm's first words; all of its output is in the log.
  EXPECT_THAT(refused.error().message(),
              StartsWith("install pinned web-search dependencies: exit status 1: "));
  EXPECT_THAT(refused.error().message(), EndsWith("(full output: " + log + ")"));
  EXPECT_THAT(env.scratch.read("home/.tarnline/web-search-install.log"), StartsWith("npm "));
  EXPECT_THAT(env.scratch.list("agent/tarnline"), IsEmpty());

  // npm is looked up in the search path it is given, not in the process's.
  auto missing =
      installManagedWebSearchPackageFrom(env.launcher(), packagePath(env), kFixtureTree,
                                         {.npm = searchPathNpm(env.scratch.file("empty-bin"))});
  // The folder empty-bin is never created, so the lookup finds nothing there, although the
  // process's own PATH is unchanged and served the first half of this test.
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message(),
              StartsWith("install pinned web-search dependencies: exec: \"npm\": executable file "
                         "not found"));
  EXPECT_THAT(env.scratch.list("agent/tarnline"), IsEmpty());
}

}  // namespace
}  // namespace tl::piconfig
