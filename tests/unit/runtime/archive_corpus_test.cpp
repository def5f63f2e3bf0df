// The unpacker on its own: modes, local links, the rule for local names, and
// the error a name already taken gives. The table of hostile archives is in
// tests/reliability/hostile_archive_test.cpp.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/files.h"
#include "runtime/archive_extract.h"
#include "runtime/runtime_install.h"
#include "support/pi_archive.h"
#include "support/scratch_dir.h"

namespace tl::runtime {
namespace {

using testing::archiveFile;
using testing::fakePiTree;
using testing::makeTarGz;
using testing::ScratchDir;
using testing::TarEntry;
using testing::TarFormat;
using Kind = TarEntry::Kind;

// The extras go after the Pi tree, and the cap test relies on that order: its last extra is also
// the last entry of the whole archive.
std::vector<TarEntry> withPi(std::vector<TarEntry> extra) {
  auto entries = fakePiTree();
  entries.insert(entries.end(), extra.begin(), extra.end());
  return entries;
}

class ArchiveCorpusTest : public ::testing::Test {
 protected:
  // Each test starts with a pinned runtime already in place, so its own install runs over an
  // existing tree. The extra file "previous" marks that first tree. A failed ASSERT here keeps the
  // test body from running.
  void SetUp() override {
    ASSERT_TRUE(makeDirs(home(), 0700));
    ASSERT_TRUE(
        install(config::LauncherLayout(home()),
                archiveFile(makeTarGz(withPi({{Kind::File, "previous", "old tree"}}))).get()));
    ASSERT_TRUE(hasPinnedPiRuntime(config::LauncherLayout(home())));
  }
  std::string home() const { return scratch_.file("home"); }

  ScratchDir scratch_;
};

TEST_F(ArchiveCorpusTest, ADuplicateOrALinkInTheWayIsAFileExistsError) {
  // The second "twice" meets the file the first one made. Only the end of the message is compared,
  // because the path in front of the name is not fixed by this test.
  auto dup = install(
      config::LauncherLayout(home()),
      archiveFile(makeTarGz(withPi({{Kind::File, "twice", "1"}, {Kind::File, "twice", "2"}})))
          .get());
  ASSERT_FALSE(dup);
  EXPECT_TRUE(dup.error().message().ends_with("/twice: file exists")) << dup.error().message();
  // Here the name is taken by a link. A writer that followed "x" would put "through" in
  // node_modules/y, so the link itself has to count as an existing file.
  auto overLink = install(config::LauncherLayout(home()),
                          archiveFile(makeTarGz(withPi({{Kind::Symlink, "x", "node_modules/y"},
                                                        {Kind::File, "x", "through"}})))
                              .get());
  ASSERT_FALSE(overLink);
  EXPECT_TRUE(overLink.error().message().ends_with("/x: file exists"))
      << overLink.error().message();
}

TEST(ExtractTest, WritesTheTreeWithItsModesAndLocalLinks) {
  ScratchDir root;
  const std::string package = testing::kPiPackage;
  auto entries = fakePiTree();
  // With "./" before each name and an entry for "./" itself, the archive also names the folder it
  // is unpacked into, which already exists and must not count as a taken name.
  for (auto& e : entries) e.name = "./" + e.name;
  entries.insert(entries.begin(), {Kind::Folder, "./", "", 0700});
  entries.push_back({Kind::Folder, "node_modules/.bin/", "", 0700});
  entries.push_back(
      {Kind::Symlink, "node_modules/.bin/pi", "../@earendil-works/pi-coding-agent/dist/cli.js"});
  entries.push_back({Kind::File, package + "/README.md", "readme", 0600});
  entries.push_back({Kind::File, package + "/tool", "", 0700});
  // No folder entry names implicit or implicit/parents, so the unpacker has to make both on the
  // way to the file.
  entries.push_back({Kind::File, "implicit/parents/file", "x", 0644});
  ASSERT_TRUE(extract(archiveFile(makeTarGz(entries, TarFormat::Ustar)).get(), root.path()));

  // lstat looks at the entry itself and not at a link's target. The mask 07777 keeps the setuid,
  // setgid and sticky bits, so a stray one would fail the comparison too.
  auto mode = [&](const std::string& relative) {
    return lstatPath(root.file(relative))->st_mode & 07777;
  };
  EXPECT_EQ(mode(package + "/dist/cli.js"), 0755u);
  // Stored modes are widened, not copied: 0600 in the archive becomes 0644 here, and 0700 becomes
  // 0755 for the tool and the .bin folder below.
  EXPECT_EQ(mode(package + "/README.md"), 0644u);
  EXPECT_EQ(mode(package + "/tool"), 0755u);
  EXPECT_EQ(mode("node_modules/.bin"), 0755u);
  EXPECT_EQ(mode("implicit/parents"), 0755u);
  EXPECT_EQ(readLink(root.file("node_modules/.bin/pi")).value_or(""),
            "../@earendil-works/pi-coding-agent/dist/cli.js");
  EXPECT_EQ(root.read("implicit/parents/file"), "x");
  EXPECT_EQ(root.read(package + "/tool"), "");
}

// The caps count file data across entries and entries of every type; a file
// that would pass the byte cap is refused before it is made.
TEST(ExtractTest, StopsAtTheCapsOnBytesAndEntries) {
  const auto tree = withPi({{Kind::File, "a", std::string(600, 'a')},
                            {Kind::Symlink, "link", "a"},
                            {Kind::File, "b", std::string(400, 'b')}});
  uint64_t bytes = 0;
  // The comparison is 0 or 1, so only files add their size. The link keeps its target "a" in data
  // as well, and that byte must stay out of the sum.
  for (const auto& e : tree) bytes += e.data.size() * (e.kind == Kind::File);
  const uint64_t entries = tree.size();
  struct Case {
    const char* what;
    UnpackLimits limits;
    std::string want;  // empty: unpacked
  };
  // If the Pi tree holds T bytes, the full sum is T + 600 + 400. A cap of T + 999 still lets "a"
  // in at T + 600 and is passed only at "b". The entry cap of one less is likewise reached at "b",
  // the last entry.
  const Case cases[] = {
      {"exactly at both caps", {.bytes = bytes, .entries = entries}, ""},
      {"one byte over, in the last file",
       {.bytes = bytes - 1, .entries = entries},
       "entry \"b\" takes the unpacked tree past " + std::to_string(bytes - 1) + " bytes"},
      {"one entry over",
       {.bytes = bytes, .entries = entries - 1},
       "the archive holds more than " + std::to_string(entries - 1) + " entries"},
  };
  const std::string archive = makeTarGz(tree);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each case, so the "b" unpacked by the first case cannot be seen by the next
    // ones.
    ScratchDir root;
    auto unpacked = extract(archiveFile(archive).get(), root.path(), c.limits);
    EXPECT_EQ(unpacked ? std::string() : unpacked.error().message(), c.want);
    EXPECT_EQ(pathExists(root.file("b")), c.want.empty());
  }
}

// The rule goes by depth below the root, not just by the presence of "..": "a/../b" runs 1, 0, 1
// and stays inside, while "a/../../b" runs 1, 0, -1 and is refused even though it ends on a name.
// Empty and absolute names are refused too.
TEST(ExtractTest, LocalRule) {
  for (const char* name : {"a", "a/b", "a/../b", "./a", "a/"}) EXPECT_TRUE(local(name)) << name;
  for (const char* name : {"", "..", "../a", "/a", "a/../../b", "a/../.."}) {
    EXPECT_FALSE(local(name)) << name;
  }
}

}  // namespace
}  // namespace tl::runtime
