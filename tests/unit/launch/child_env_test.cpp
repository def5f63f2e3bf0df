/*
 * Checks how the environment of the Pi child process is built from lists of "NAME=value" text.
 * buildPiSpawnEnv removes inherited entries and appends its own, and withPrivateNodePath replaces
 * the search path with the one piPath makes for the private node. The platform is passed in as
 * text, so the Windows rules run on any host. Order is part of each expected list: what is kept
 * stays in its old order and new entries come last.
 */
#include "launch/child_env.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tl::launch {
namespace {

TEST(ChildEnvTest, RemovalGroupsUseTheirOwnMatchingRule) {
  // HTTPS_PROXY and TL_HARNESS are removed only in this exact spelling, so their lower-case twins
  // stay, while TL_LAUNCH_NOTICE goes in any mix of case. An entry without "=" is passed on
  // untouched.
  EnvList parent = {"OPENAI_API_KEY=x",
                    "HTTPS_PROXY=y",
                    "https_proxy=z",
                    "tl_launch_notice=n",
                    "TL_HARNESS=other",
                    "tl_harness=kept",
                    "TL_BOOTSTRAP_EXECUTABLE=/old/tl",
                    "ANTHROPIC_API_KEY=a",
                    "CODEX_API_KEY=c",
                    "TL_LAUNCH_NOTICE=N",
                    "Tl_Launch_Notice=M",
                    "HOME=/home/u",
                    "NOEQUALS"};
  EnvList env = buildPiSpawnEnv(parent, std::string("/opt/tl/bin/tl"));
  EXPECT_EQ(env, (EnvList{"https_proxy=z", "tl_harness=kept", "HOME=/home/u", "NOEQUALS",
                          "TL_BOOTSTRAP_EXECUTABLE=/opt/tl/bin/tl", "TL_HARNESS=pi"}));
}

TEST(ChildEnvTest, BootstrapExecutableOnlyWhenAbsolute) {
  EnvList parent = {"TL_BOOTSTRAP_EXECUTABLE=/other/tl", "A=1"};
  // The inherited value is removed even when there is no absolute path to replace it, so the child
  // never sees the path of another launcher.
  EXPECT_EQ(buildPiSpawnEnv(parent, std::nullopt), (EnvList{"A=1", "TL_HARNESS=pi"}));
  EXPECT_EQ(buildPiSpawnEnv(parent, std::string("bin/tl")), (EnvList{"A=1", "TL_HARNESS=pi"}));

  // The default names the running executable by its absolute path.
  EnvList real = buildPiSpawnEnv({});
  // The size is asserted first because the checks below index into the list.
  ASSERT_EQ(real.size(), 2u);
  EXPECT_TRUE(real[0].starts_with("TL_BOOTSTRAP_EXECUTABLE=/")) << real[0];
  // This ties the test to the name of its own program, which has to stay launch_tests.
  EXPECT_TRUE(real[0].ends_with("/launch_tests")) << real[0];
  EXPECT_EQ(real[1], "TL_HARNESS=pi");
}

TEST(ChildEnvTest, StrippedRemovesOnlyForeignTransport) {
  // TL_HARNESS stays here, although buildPiSpawnEnv replaces it: this step covers transport
  // settings alone.
  EXPECT_EQ(stripped({"HTTPS_PROXY=1", "NODE_EXTRA_CA_CERTS=2", "TL_HARNESS=3", "https_proxy=4"}),
            (EnvList{"TL_HARNESS=3", "https_proxy=4"}));
}

TEST(ChildEnvTest, PrivateNodeReplacesEverySearchPathSpelling) {
  EnvList env = {"PATH=/usr/local/bin", "Path=/x", "A=1", "PATH", "path=/y"};
  // Every spelling of the name goes, the bare "PATH" too, and one new entry is added. The old
  // folder /usr/local/bin is not carried over.
  EXPECT_EQ(withPrivateNodePath("darwin", env, env, "/p/node/bin/node"),
            (EnvList{"A=1", "PATH=/p/node/bin:/usr/bin:/bin"}));
  EXPECT_EQ(withPrivateNodePath("darwin", {"NoDefaultCurrentDirectoryInExePath=0"}, {}, "node"),
            (EnvList{"NoDefaultCurrentDirectoryInExePath=0", "PATH=/usr/bin:/bin"}));
  // On Windows the inherited switch is matched in any case and set to 1, whereas the darwin call
  // above leaves it at 0.
  EXPECT_EQ(
      withPrivateNodePath("windows", {"Path=C:\\x", "nodefaultcurrentdirectoryinexepath=0", "B=2"},
                          {}, "C:\\node\\node.exe"),
      (EnvList{"B=2", "PATH=C:\\node;C:\\Windows\\System32",
               "NoDefaultCurrentDirectoryInExePath=1"}));
}

TEST(ChildEnvTest, SearchPathFolders) {
  struct Case {
    std::string_view platform;
    EnvList parent;
    std::string_view node;
    std::string_view want;
  };
  // The node's folder comes first and is left out when the path has none. A root keeps its
  // separator, so "/node" gives "/" and "C:\node.exe" gives "C:\". On Windows the system folder
  // follows SystemRoot in any case, without its trailing slashes; a blank value falls back to
  // C:\Windows.
  const Case cases[] = {
      {"darwin", {}, "/p/node/bin/node", "/p/node/bin:/usr/bin:/bin"},
      {"darwin", {}, "  /p/node/bin/node \n", "/p/node/bin:/usr/bin:/bin"},
      {"darwin", {}, "node", "/usr/bin:/bin"},
      {"darwin", {}, "/node", "/:/usr/bin:/bin"},
      {"darwin", {}, "", "/usr/bin:/bin"},
      {"linux", {}, "rel/node", "rel:/usr/bin:/bin"},
      {"windows",
       {},
       "C:\\Program Files\\node\\node.exe",
       "C:\\Program Files\\node;C:\\Windows\\System32"},
      {"windows", {}, "C:/node/node.exe", "C:/node;C:\\Windows\\System32"},
      {"windows", {}, "C:\\node.exe", "C:\\;C:\\Windows\\System32"},
      {"windows", {}, "\\node.exe", "\\;C:\\Windows\\System32"},
      {"windows", {}, "node.exe", "C:\\Windows\\System32"},
      {"windows", {"systemroot=D:\\Win\\\\/"}, "node.exe", "D:\\Win\\System32"},
      {"windows", {"SystemRoot=  "}, "node.exe", "C:\\Windows\\System32"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(piPath(c.platform, c.parent, c.node), c.want) << c.platform << " " << c.node;
  }
}

TEST(ChildEnvTest, SetEnvLookupAndJoin) {
  // Both the lower-case entry and the one without "=" are replaced by a single entry at the end.
  EXPECT_EQ(setEnv({"pi_skip_version_check=0", "A=1", "PI_SKIP_VERSION_CHECK"},
                   "PI_SKIP_VERSION_CHECK", "1"),
            (EnvList{"A=1", "PI_SKIP_VERSION_CHECK=1"}));
  EnvList parent = {"SYSTEMROOT", "systemroot=first", "SystemRoot=second"};
  // Names match without regard to case and the first entry with a value wins; the bare
  // "SYSTEMROOT" before it is skipped.
  EXPECT_EQ(lookup(parent, "SystemRoot"), "first");
  EXPECT_EQ(lookup(parent, "missing"), "");
  // Empty parts are dropped, which matters for a search path, where POSIX systems read an empty
  // element as the current folder.
  EXPECT_EQ(join(":", {"", "a", "", "b", ""}), "a:b");
  EXPECT_EQ(join(";", {}), "");
}

}  // namespace
}  // namespace tl::launch
