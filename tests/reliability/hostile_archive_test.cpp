// Hostile archives through the real installer, each followed by a sandbox
// check that lists every path under the folder that holds the staging
// folder (and the whole scratch area around it): a refused archive must leave
// nothing behind, write nothing outside, and keep the installed tree exactly
// as it was, byte for byte, mode for mode, link for link.
#include <dirent.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <iostream>
#include <map>

#include <gtest/gtest.h>

#include "base/files.h"
#include "reliability/fault_run.h"
#include "runtime/runtime_install.h"
#include "support/pi_archive.h"
#include "support/scratch_dir.h"

namespace tl::testing {
namespace {

using Kind = TarEntry::Kind;

std::vector<TarEntry> withPi(std::vector<TarEntry> extra, const std::string& version = "0.87.1") {
  auto entries = fakePiTree(version);
  entries.insert(entries.end(), extra.begin(), extra.end());
  return entries;
}

struct Case {
  std::string what;
  std::string archive;
  bool refused = true;  // else: accepted, and still nothing outside the tree
};

std::string repeat(std::string_view part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

std::vector<Case> corpus(const std::string& outside_marker) {
  std::vector<Case> cases;
  auto add = [&](std::string what, std::vector<TarEntry> entries, bool refused = true,
                 TarFormat format = TarFormat::Pax) {
    cases.push_back({std::move(what), makeTarGz(entries, format), refused});
  };
  // Names that leave the root.
  add("double-slash absolute name", withPi({{Kind::File, "//" + outside_marker.substr(1), "x"}}));
  add("triple-slash absolute folder",
      withPi({{Kind::Folder, "///" + outside_marker.substr(1) + "/", ""}}));
  add("climb after a real folder", withPi({{Kind::File, "node_modules/../../x", "x"}}));
  add("bare parent folder", withPi({{Kind::Folder, "../", ""}}));
  add("climb hidden behind dots", withPi({{Kind::File, "./././../y", "x"}}));
  add("GNU long folder name climbing out",
      withPi({{Kind::Folder, repeat("d/", 60) + repeat("../", 61) + "z/", ""}}), true,
      TarFormat::Gnu);
  // Links.
  add("link then file below it",
      withPi({{Kind::Symlink, "l", "node_modules"}, {Kind::File, "l/a/b/c", "x"}}));
  add("link then folder below it",
      withPi({{Kind::Symlink, "l", "node_modules"}, {Kind::Folder, "l/sub/", ""}}));
  add("link through link out of the tree", withPi({{Kind::Folder, "d/", ""},
                                                   {Kind::Symlink, "d/up", ".."},
                                                   {Kind::Symlink, "d/out", "up/.."}}));
  add("link through link then a file", withPi({{Kind::Folder, "d/", ""},
                                               {Kind::Symlink, "d/up", ".."},
                                               {Kind::Symlink, "d/out", "up/.."},
                                               {Kind::File, "d/out/x", "x"}}));
  add("link cycle then a file",
      withPi({{Kind::Symlink, "a", "b"}, {Kind::Symlink, "b", "a"}, {Kind::File, "a/x", "x"}}));
  add("link to the installed tree by its absolute path",
      withPi({{Kind::Symlink, "self", outside_marker + "/../pi"}}));
  add("link to the folder that holds the tree", withPi({{Kind::Symlink, "parent", ".."}}));
  add("link target longer than PATH_MAX",
      withPi({{Kind::Symlink, "long", repeat("a/", PATH_MAX / 2 + 10) + "b"}}));
  add("PAX long link target climbing out",
      withPi({{Kind::Symlink, "node_modules/x", repeat("../", 400) + "etc/passwd"}}));
  add("GNU long link target climbing out",
      withPi({{Kind::Symlink, "node_modules/x", repeat("../", 400) + "etc/passwd"}}), true,
      TarFormat::Gnu);
  // Other entry types.
  add("hard link to itself", withPi({{Kind::Hardlink, "h", "h"}}));
  add("hard link to a file outside", withPi({{Kind::Hardlink, "h", "/etc/passwd"}}));
  add("hard link to the entry point",
      withPi({{Kind::Hardlink, "h", std::string(kPiPackage) + "/dist/cli.js"}}));
  add("FIFO", withPi({{Kind::Fifo, "node_modules/fifo", ""}}));
  add("character device", withPi({{Kind::CharDevice, "node_modules/tty", ""}}));
  // Duplicates and collisions.
  add("file then folder of the same name",
      withPi({{Kind::File, "same", "x"}, {Kind::File, "same/inner", "y"}}));
  add("folder then file of the same name",
      withPi({{Kind::Folder, "same/", ""}, {Kind::File, "same", "x"}}));
  add("duplicate entry point",
      withPi({{Kind::File, std::string(kPiPackage) + "/dist/cli.js", "evil", 0755}}));
  // Sizes of names.
  add("component longer than NAME_MAX", withPi({{Kind::File, std::string(300, 'n'), "x"}}));
  // Deeper than PATH_MAX inside the tree: written one folder at a time, and
  // removable again the same way.
  add("path longer than PATH_MAX",
      withPi({{Kind::File, repeat(std::string(200, 'p') + "/", 25) + "f", "x"}}), false);
  add("path longer than PATH_MAX in a refused archive",
      withPi({{Kind::File, repeat(std::string(200, 'q') + "/", 25) + "f", "x"}}, "0.88.0"));
  // Unicode: names equal after normalisation are distinct bytes here, so both
  // are written side by side inside the tree; a link by one name never lets
  // the other climb out.
  add("names equal after Unicode normalisation",
      withPi({{Kind::File, "caf\xc3\xa9", "nfc"}, {Kind::File, "cafe\xcc\x81", "nfd"}}), false);
  add("normalisation-equal link and folder",
      withPi({{Kind::Symlink, "caf\xc3\xa9", "node_modules"}, {Kind::File, "cafe\xcc\x81/x", "x"}}),
      false);
  add(
      "chain of 60 links inside the tree",
      [] {
        std::vector<TarEntry> extra;
        for (int i = 0; i < 60; ++i) {
          extra.push_back(
              {Kind::Symlink, "chain" + std::to_string(i), "chain" + std::to_string(i + 1)});
        }
        return withPi(extra);
      }(),
      false);
  return cases;
}

class HostileArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    preferMemoryScratch();
    scratch_ = std::make_unique<ScratchDir>();
    ASSERT_TRUE(makeDirs(home(), 0700));
    ASSERT_TRUE(
        piruntime::install(home(), makeTarGz(withPi({{Kind::File, "previous", "old tree"}}))));
  }
  std::string home() const { return scratch_->file("home"); }
  std::string runtimeDir() const { return scratch_->file("home/.tarnline/runtime"); }

  std::unique_ptr<ScratchDir> scratch_;
};

struct Figure {
  int hostile = 0;
  int refused = 0;
  int outside = 0;
  int tree_changed = 0;
  int accepted_safely = 0;
  std::vector<std::string> findings;
};

// Runs one archive and checks the sandbox; `before` is the scratch snapshot.
void runCase(const std::string& home, const std::string& scratch_root, const Case& c,
             const std::string& outside_marker, Figure& figure) {
  const auto before = snapshotTree(scratch_root);
  auto result = piruntime::install(home, c.archive);
  const auto after = snapshotTree(scratch_root);
  const std::string pi_prefix = "home/.tarnline/runtime/pi";
  if (c.refused) {
    ++figure.hostile;
    if (!result) {
      ++figure.refused;
    } else {
      figure.findings.push_back(c.what + ": installed");
    }
  }
  // Everything outside the installed tree is as it was (no staging or backup
  // folder left, nothing written beside it).
  for (const auto& [path, state] : after) {
    if (path.starts_with(pi_prefix + "/") && (!c.refused && result)) continue;
    auto it = before.find(path);
    if (it == before.end()) {
      ++figure.outside;
      figure.findings.push_back(c.what + ": left " + path);
    }
  }
  if (pathExists(outside_marker)) {
    ++figure.outside;
    figure.findings.push_back(c.what + ": wrote " + outside_marker);
    std::ignore = removeAll(outside_marker);
  }
  if (!result || c.refused) {
    if (before != after) {
      ++figure.tree_changed;
      figure.findings.push_back(c.what + ": the scratch area changed");
    }
  } else {
    ++figure.accepted_safely;
    // An accepted archive replaced the tree; put the previous one back.
    ASSERT_TRUE(
        piruntime::install(home, makeTarGz(withPi({{Kind::File, "previous", "old tree"}}))));
  }
  if (!c.refused && !result)
    figure.findings.push_back(c.what + ": refused " + result.error().message());
}

TEST_F(HostileArchiveTest, CorpusIsRefusedWithNothingOutsideStaging) {
  const std::string outside_marker = fmt::format("/tmp/tl-hostile-{}", ::getpid());
  Figure figure;
  for (const Case& c : corpus(outside_marker)) {
    SCOPED_TRACE(c.what);
    runCase(home(), scratch_->path(), c, outside_marker, figure);
  }

  // 100,000 entries: unpacked, found incomplete, and every one removed again.
  {
    std::vector<TarEntry> many = fakePiTree("0.88.0");
    for (int i = 0; i < 100000; ++i) {
      many.push_back({Kind::File, fmt::format("node_modules/many/{}/{}", i / 1000, i), ""});
    }
    runCase(home(), scratch_->path(), {"100,000 entries", makeTarGz(many), true}, outside_marker,
            figure);
  }

  std::cout << fmt::format(
      "hostile archives: {}/{} refused, {} paths outside staging, previous tree {} ({} harmless "
      "archives installed inside the tree)\n",
      figure.refused, figure.hostile, figure.outside,
      figure.tree_changed == 0 ? "unchanged" : "CHANGED", figure.accepted_safely);
  std::string report;
  for (size_t i = 0; i < figure.findings.size() && i < 12; ++i) {
    report += "  " + figure.findings[i].substr(0, 240) + "\n";
  }
  EXPECT_EQ(figure.refused, figure.hostile) << report;
  EXPECT_EQ(figure.outside, 0) << report;
  EXPECT_EQ(figure.tree_changed, 0) << report;
  EXPECT_TRUE(figure.findings.empty()) << report;
  EXPECT_GE(figure.hostile, 25);
}

// A gzip bomb onto a small file system: the disk-full error ends the install
// cleanly. Needs a tmpfs of its own, which only root may mount.
TEST(HostileArchiveBomb, DiskFullEndsTheInstallCleanly) {
  ScratchDir scratch;
  const std::string mount_point = scratch.file("small");
  ASSERT_TRUE(makeDirs(mount_point, 0700));
  if (::geteuid() != 0 || ::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=8m") != 0) {
    GTEST_SKIP() << "cannot mount an 8 MiB tmpfs here (needs root); the bomb case is skipped";
  }
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{mount_point};

  const std::string home = joinPath(mount_point, "home");
  ASSERT_TRUE(makeDirs(home, 0700));
  ASSERT_TRUE(piruntime::install(home, makeTarGz(withPi({{Kind::File, "previous", "old tree"}}))));
  // 64 MiB of zeros in a few hundred kilobytes of gzip.
  const std::string bomb = makeTarGz(withPi({{Kind::File, "zeros", std::string(64 << 20, '\0')}}));
  ASSERT_LT(bomb.size(), 1u << 20);

  const auto before = snapshotTree(mount_point);
  auto result = piruntime::install(home, bomb);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message().find("no space left on device"), std::string::npos)
      << result.error().message();
  EXPECT_EQ(snapshotTree(mount_point), before);
  std::cout << "gzip bomb onto an 8 MiB tmpfs: refused with \"" << result.error().message()
            << "\", staging removed, previous tree unchanged\n";
}

}  // namespace
}  // namespace tl::testing
