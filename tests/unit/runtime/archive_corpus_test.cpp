// Hostile and broken archives: each is refused with its own message, writes
// nothing outside the staging folder, and leaves the installed tree usable.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/files.h"
#include "runtime/archive_extract.h"
#include "runtime/runtime_install.h"
#include "support/pi_archive.h"
#include "support/scratch_dir.h"

namespace tl::piruntime {
namespace {

using testing::fakePiTree;
using testing::makeTarGz;
using testing::ScratchDir;
using testing::TarEntry;
using testing::TarFormat;
using Kind = TarEntry::Kind;

std::vector<TarEntry> withPi(std::vector<TarEntry> extra) {
  auto entries = fakePiTree();
  entries.insert(entries.end(), extra.begin(), extra.end());
  return entries;
}

std::string longClimb() {
  std::string name;
  for (int i = 0; i < 40; ++i) name += "deep/";
  for (int i = 0; i < 42; ++i) name += "../";
  return name + "escaped";
}

struct HostileCase {
  const char* what;
  std::string archive;
  std::string message;  // the whole error text, or its start when `prefix`
  bool prefix = false;
};

std::vector<HostileCase> hostileCases() {
  const std::string valid = makeTarGz(fakePiTree());
  std::string corrupt = valid;
  for (size_t i = 30; i < 60 && i < corrupt.size(); ++i)
    corrupt[i] = static_cast<char>(~corrupt[i]);
  return {
      {"parent name", makeTarGz(withPi({{Kind::File, "../x", "out"}})),
       "unpack Pi runtime: entry \"../x\" leaves the runtime folder"},
      {"climbing name", makeTarGz(withPi({{Kind::File, "./a/../../x", "out"}})),
       "unpack Pi runtime: entry \"./a/../../x\" leaves the runtime folder"},
      {"absolute name", makeTarGz(withPi({{Kind::File, "/tmp/tl-absolute-x", "out"}})),
       "unpack Pi runtime: entry \"/tmp/tl-absolute-x\" leaves the runtime folder"},
      {"absolute link target", makeTarGz(withPi({{Kind::Symlink, "node_modules/etc", "/etc"}})),
       "unpack Pi runtime: symlink \"node_modules/etc\" -> \"/etc\" leaves the runtime folder"},
      {"climbing link target",
       makeTarGz(withPi({{Kind::Symlink, "node_modules/.bin/x", "../../../x"}})),
       "unpack Pi runtime: symlink \"node_modules/.bin/x\" -> \"../../../x\" leaves the runtime "
       "folder"},
      {"link through link",
       makeTarGz(withPi({{Kind::Symlink, "a", "."},
                         {Kind::Symlink, "a/l", "../y"},
                         {Kind::File, "a/l/file", "out"}})),
       "unpack Pi runtime: entry \"a/l\" passes through a symbolic link"},
      {"file through link",
       makeTarGz(withPi({{Kind::Symlink, "up", "node_modules"}, {Kind::File, "up/x", "out"}})),
       "unpack Pi runtime: entry \"up/x\" passes through a symbolic link"},
      {"folder over link",
       makeTarGz(withPi({{Kind::Symlink, "d", "node_modules"}, {Kind::Folder, "d/", ""}})),
       "unpack Pi runtime: entry \"d/\" passes through a symbolic link"},
      {"hard link", makeTarGz(withPi({{Kind::Hardlink, "node_modules/h", "node_modules"}})),
       "unpack Pi runtime: entry \"node_modules/h\" has unsupported type \"1\""},
      {"character device", makeTarGz(withPi({{Kind::CharDevice, "null", ""}})),
       "unpack Pi runtime: entry \"null\" has unsupported type \"3\""},
      {"block device", makeTarGz(withPi({{Kind::BlockDevice, "disk", ""}})),
       "unpack Pi runtime: entry \"disk\" has unsupported type \"4\""},
      {"fifo", makeTarGz(withPi({{Kind::Fifo, "pipe", ""}})),
       "unpack Pi runtime: entry \"pipe\" has unsupported type \"6\""},
      {"duplicate name",
       makeTarGz(withPi({{Kind::File, "twice", "1"}, {Kind::File, "twice", "2"}})),
       "unpack Pi runtime: open ", true},
      {"file over a link",
       makeTarGz(withPi({{Kind::Symlink, "x", "node_modules/y"}, {Kind::File, "x", "through"}})),
       "unpack Pi runtime: open ", true},
      {"pax long name climbing out", makeTarGz(withPi({{Kind::File, longClimb(), "out"}})),
       "unpack Pi runtime: entry \"" + longClimb() + "\" leaves the runtime folder"},
      {"gnu long name climbing out",
       makeTarGz(withPi({{Kind::File, longClimb(), "out"}}), TarFormat::Gnu),
       "unpack Pi runtime: entry \"" + longClimb() + "\" leaves the runtime folder"},
      {"truncated gzip", valid.substr(0, valid.size() / 2), "unpack Pi runtime: ", true},
      {"corrupt gzip", corrupt, "unpack Pi runtime: ", true},
      {"not gzip at all", std::string(600, 'x'), "unpack Pi runtime: gzip: invalid header"},
      {"wrong version", makeTarGz(fakePiTree("0.88.0")),
       "unpacked Pi runtime is incomplete: Pi is 0.88.0, tl pins 0.87.1"},
      {"entry point without execute bits", makeTarGz(fakePiTree("0.87.1", 0644)),
       "unpacked Pi runtime is incomplete: Pi entrypoint is not executable"},
      {"no package", makeTarGz({{Kind::File, "README", "hi"}}),
       "unpacked Pi runtime is incomplete: Pi package.json missing"},
  };
}

class ArchiveCorpusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(makeDirs(home(), 0700));
    ASSERT_TRUE(install(home(), makeTarGz(withPi({{Kind::File, "previous", "old tree"}}))));
    ASSERT_TRUE(Current(home()));
  }
  std::string home() const { return scratch_.file("home"); }
  std::string runtimeDir() const { return scratch_.file("home/.tarnline/runtime"); }

  ScratchDir scratch_;
};

TEST_F(ArchiveCorpusTest, HostileArchivesAreRefusedAndTheOldTreeStays) {
  for (const auto& c : hostileCases()) {
    SCOPED_TRACE(c.what);
    auto result = install(home(), c.archive);
    ASSERT_FALSE(result);
    if (c.prefix) {
      EXPECT_TRUE(result.error().message().starts_with(c.message)) << result.error().message();
    } else {
      EXPECT_EQ(result.error().message(), c.message);
    }
    // The old tree is untouched and no staging folder is left behind.
    EXPECT_TRUE(Current(home()));
    EXPECT_EQ(readFile(Dir(home()) + "/previous").value_or(""), "old tree");
    EXPECT_EQ(scratch_.list("home/.tarnline/runtime"), std::vector<std::string>{"pi"});
    // Nothing escaped next to the runtime folder, the home or the scratch root.
    for (const char* outside : {"home/.tarnline/runtime/x", "home/.tarnline/runtime/y",
                                "home/.tarnline/x", "home/y", "escaped"}) {
      EXPECT_FALSE(pathExists(scratch_.file(outside))) << outside;
    }
    EXPECT_FALSE(pathExists("/tmp/tl-absolute-x"));
  }
}

TEST_F(ArchiveCorpusTest, ADuplicateOrALinkInTheWayIsAFileExistsError) {
  auto dup =
      install(home(), makeTarGz(withPi({{Kind::File, "twice", "1"}, {Kind::File, "twice", "2"}})));
  ASSERT_FALSE(dup);
  EXPECT_TRUE(dup.error().message().ends_with("/twice: file exists")) << dup.error().message();
  auto over_link = install(
      home(),
      makeTarGz(withPi({{Kind::Symlink, "x", "node_modules/y"}, {Kind::File, "x", "through"}})));
  ASSERT_FALSE(over_link);
  EXPECT_TRUE(over_link.error().message().ends_with("/x: file exists"))
      << over_link.error().message();
}

TEST(ExtractTest, WritesTheTreeWithItsModesAndLocalLinks) {
  ScratchDir root;
  const std::string package = testing::kPiPackage;
  auto entries = fakePiTree();
  for (auto& e : entries) e.name = "./" + e.name;
  entries.insert(entries.begin(), {Kind::Folder, "./", "", 0700});
  entries.push_back({Kind::Folder, "node_modules/.bin/", "", 0700});
  entries.push_back(
      {Kind::Symlink, "node_modules/.bin/pi", "../@earendil-works/pi-coding-agent/dist/cli.js"});
  entries.push_back({Kind::File, package + "/README.md", "readme", 0600});
  entries.push_back({Kind::File, package + "/tool", "", 0700});
  entries.push_back({Kind::File, "implicit/parents/file", "x", 0644});
  ASSERT_TRUE(extract(makeTarGz(entries, TarFormat::Ustar), root.path()));

  auto mode = [&](const std::string& relative) {
    return lstatPath(root.file(relative))->st_mode & 07777;
  };
  EXPECT_EQ(mode(package + "/dist/cli.js"), 0755u);
  EXPECT_EQ(mode(package + "/README.md"), 0644u);
  EXPECT_EQ(mode(package + "/tool"), 0755u);
  EXPECT_EQ(mode("node_modules/.bin"), 0755u);
  EXPECT_EQ(mode("implicit/parents"), 0755u);
  EXPECT_EQ(readLink(root.file("node_modules/.bin/pi")).value_or(""),
            "../@earendil-works/pi-coding-agent/dist/cli.js");
  EXPECT_EQ(root.read("implicit/parents/file"), "x");
  EXPECT_EQ(root.read(package + "/tool"), "");
}

TEST(ExtractTest, LocalRule) {
  for (const char* name : {"a", "a/b", "a/../b", "./a", "a/"}) EXPECT_TRUE(local(name)) << name;
  for (const char* name : {"", "..", "../a", "/a", "a/../../b", "a/../.."}) {
    EXPECT_FALSE(local(name)) << name;
  }
}

}  // namespace
}  // namespace tl::piruntime
