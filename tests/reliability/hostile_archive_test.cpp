// Hostile and broken archives through the real installer, in one table: each
// is refused with its own message, and a sandbox check lists every path under
// the folder that holds the staging folder (and the whole scratch area around
// it): a refused archive must leave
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

// The extra entries go after the fake Pi tree, so by the time the installer reaches them the valid
// tree is already being unpacked; the collision cases rely on that order. The default version is
// the one the expected messages call pinned, so such an archive fails, if it does, because of its
// extras.
std::vector<TarEntry> withPi(std::vector<TarEntry> extra, const std::string& version = "0.87.1") {
  auto entries = fakePiTree(version);
  entries.insert(entries.end(), extra.begin(), extra.end());
  return entries;
}

// What an archive must end in: refused with exactly this message (or one
// that begins with it, or that begins with it and holds `also`), or accepted.
enum class Outcome { Exact, Prefix, Accepted };

// Built by position throughout the corpus, so the order of the fields matters. A `message` that
// begins with "!" is compared without the usual "unpack Pi runtime: " in front; see expectedText.
struct Case {
  std::string what;
  std::string archive;
  Outcome outcome = Outcome::Exact;
  std::string message{};  // without the leading "unpack Pi runtime: "
  std::string also{};
  bool refused() const { return outcome != Outcome::Accepted; }
};

std::string repeat(std::string_view part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

// The name is quoted as the archive spells it, not cleaned: "./a/../../x" must come back with its
// dots.
std::string leaves(const std::string& name) {
  return "entry \"" + name + "\" leaves the runtime folder";
}
std::string linkLeaves(const std::string& name, const std::string& target) {
  return "symlink \"" + name + "\" -> \"" + target + "\" leaves the runtime folder";
}
std::string throughLink(const std::string& name) {
  return "entry \"" + name + "\" passes through a symbolic link";
}
std::string unsupported(const std::string& name, const std::string& type) {
  return "entry \"" + name + "\" has unsupported type \"" + type + "\"";
}

// Goes 40 folders down and 42 up, so it ends two above the root. At 200 + 126 + 7 = 333 characters
// it doesn't fit the name fields of a plain tar header and has to travel in a long-name extension.
std::string longClimb() {
  return repeat("deep/", 40) + repeat("../", 42) + "escaped";
}

// 22 nested folders of 200 characters, each holding "up" -> "..", and a link
// at the bottom that climbs through all of them and three more: the paths of
// its walk are longer than the system lets anyone look at.
std::vector<TarEntry> deepClimb(std::string& linkName, std::string& linkTarget) {
  std::vector<TarEntry> extra;
  std::string folder;
  // Each folder adds 201 characters to the path, so the bottom one sits at 22 * 201 = 4422, beyond
  // Linux's PATH_MAX of 4096.
  for (int i = 0; i < 22; ++i) {
    folder += std::string(200, static_cast<char>('a' + i)) + "/";
    extra.push_back({Kind::Folder, folder, ""});
    extra.push_back({Kind::Symlink, folder + "up", ".."});
  }
  linkName = folder + "home";
  // Each "up" resolves to the parent of the folder that holds it, so 22 of them reach the root and
  // the last three ".." leave it. The target itself is just 74 characters; what is too long is the
  // path of the walk, not the link.
  linkTarget = repeat("up/", 22) + "../../..";
  extra.push_back({Kind::Symlink, linkName, linkTarget});
  return withPi(extra);
}

// Builds all the archives in memory before the first one is installed. `outsideMarker` is an
// absolute path that hostile entries try to write, so it has to be the same path that runCase
// looks for afterwards.
std::vector<Case> corpus(const std::string& outsideMarker) {
  std::vector<Case> cases;
  // `format` chooses how names and targets too long for the plain header are stored, so the same
  // climb can be tried through both PAX and GNU extensions.
  auto refuse = [&](std::string what, std::vector<TarEntry> entries, std::string message,
                    TarFormat format = TarFormat::Pax) {
    cases.push_back({std::move(what), makeTarGz(entries, format), Outcome::Exact, message});
  };
  // For failures reported by a system call: the message holds a path that the table can't spell
  // out in full, so just its beginning and a piece of its remainder are given.
  auto refuseStarting = [&](std::string what, std::vector<TarEntry> entries, std::string message,
                            std::string also = {}) {
    cases.push_back(
        {std::move(what), makeTarGz(entries), Outcome::Prefix, message, std::move(also)});
  };
  auto accept = [&](std::string what, std::vector<TarEntry> entries) {
    cases.push_back({std::move(what), makeTarGz(entries), Outcome::Accepted});
  };
  const std::string absoluteName = outsideMarker;
  // Names that leave the root.
  refuse("parent name", withPi({{Kind::File, "../x", "out"}}), leaves("../x"));
  // "a" is entered and left again, and the second ".." then climbs from depth zero to one above
  // the root.
  refuse("climbing name", withPi({{Kind::File, "./a/../../x", "out"}}), leaves("./a/../../x"));
  refuse("absolute name", withPi({{Kind::File, absoluteName, "out"}}), leaves(absoluteName));
  // The marker already starts with a slash, so this name starts with two and the next one with
  // three; stripping a single slash would still leave an absolute path.
  refuse("double-slash absolute name", withPi({{Kind::File, "/" + absoluteName, "x"}}),
         leaves("/" + absoluteName));
  refuse("triple-slash absolute folder", withPi({{Kind::Folder, "//" + absoluteName + "/", ""}}),
         leaves("//" + absoluteName + "/"));
  refuse("climb after a real folder", withPi({{Kind::File, "node_modules/../../x", "x"}}),
         leaves("node_modules/../../x"));
  refuse("bare parent folder", withPi({{Kind::Folder, "../", ""}}), leaves("../"));
  // The "." parts add no depth, so the one ".." already starts at the root. Counting them as
  // folders would make this name look harmless.
  refuse("climb hidden behind dots", withPi({{Kind::File, "./././../y", "x"}}),
         leaves("./././../y"));
  refuse("PAX long name climbing out", withPi({{Kind::File, longClimb(), "out"}}),
         leaves(longClimb()));
  refuse("GNU long name climbing out", withPi({{Kind::File, longClimb(), "out"}}),
         leaves(longClimb()), TarFormat::Gnu);
  // 60 folders down and 61 up, one above the root, in 305 characters. The closing slash is kept in
  // the expected message.
  const std::string longFolder = repeat("d/", 60) + repeat("../", 61) + "z/";
  refuse("GNU long folder name climbing out", withPi({{Kind::Folder, longFolder, ""}}),
         leaves(longFolder), TarFormat::Gnu);
  // Links whose targets leave the root, as written or through other links.
  refuse("absolute link target", withPi({{Kind::Symlink, "node_modules/etc", "/etc"}}),
         linkLeaves("node_modules/etc", "/etc"));
  // A target is resolved from the folder that holds the link: node_modules/.bin is two deep, so
  // three ".." end one above the root.
  refuse("climbing link target", withPi({{Kind::Symlink, "node_modules/.bin/x", "../../../x"}}),
         linkLeaves("node_modules/.bin/x", "../../../x"));
  refuse("link to the installed tree by its absolute path",
         withPi({{Kind::Symlink, "self", outsideMarker + "/../pi"}}),
         linkLeaves("self", outsideMarker + "/../pi"));
  refuse("link to the folder that holds the tree", withPi({{Kind::Symlink, "parent", ".."}}),
         linkLeaves("parent", ".."));
  // The target is 400 * 3 + 10 = 1210 characters, far more than the 100 bytes a tar header has for
  // a link target. If the extension were ignored, the message would quote a cut-off target.
  refuse("PAX long link target climbing out",
         withPi({{Kind::Symlink, "node_modules/x", repeat("../", 400) + "etc/passwd"}}),
         linkLeaves("node_modules/x", repeat("../", 400) + "etc/passwd"));
  refuse("GNU long link target climbing out",
         withPi({{Kind::Symlink, "node_modules/x", repeat("../", 400) + "etc/passwd"}}),
         linkLeaves("node_modules/x", repeat("../", 400) + "etc/passwd"), TarFormat::Gnu);
  // Names that change under cleaning: the link is made at the cleaned name,
  // so that is where its target is checked from.
  refuse("link name that loses a folder when cleaned",
         withPi({{Kind::Symlink, "home-dot-tarnline/x/..", "../.."}}),
         linkLeaves("home-dot-tarnline/x/..", "../.."));
  // Cleaned, the link is "runtime-dir" in the root, and ".." leaves. Taken as written, it would
  // sit inside runtime-dir and ".." would be the root itself, which is allowed; checking from the
  // uncleaned name would therefore let it pass.
  refuse("link name ending in a dot", withPi({{Kind::Symlink, "runtime-dir/.", ".."}}),
         linkLeaves("runtime-dir/.", ".."));
  // As text, "up/.." cancels out and stays in d. Followed for real, d/up is the root and the ".."
  // after it is outside, so the target has to be walked link by link, not cleaned as a string.
  refuse("link through link out of the tree",
         withPi({{Kind::Folder, "d/", ""},
                 {Kind::Symlink, "d/up", ".."},
                 {Kind::Symlink, "d/out", "up/.."}}),
         linkLeaves("d/out", "up/.."));
  {
    // deepClimb fills both strings, so it must run before the expected message is put together
    // from them.
    std::string name;
    std::string target;
    auto entries = deepClimb(name, target);
    refuseStarting("links through folders too deep to look at", entries,
                   "symlink \"" + name + "\" -> \"" + target + "\": lstat ", "file name too long");
  }
  // Entries made through a link.
  refuse("link through link then a file",
         withPi({{Kind::Symlink, "a", "."},
                 {Kind::Symlink, "a/l", "../y"},
                 {Kind::File, "a/l/file", "out"}}),
         throughLink("a/l"));
  // The link stays inside the tree and the entry is refused all the same: the rule is that no
  // entry is made through a link, wherever the link leads.
  refuse("file through link",
         withPi({{Kind::Symlink, "up", "node_modules"}, {Kind::File, "up/x", "out"}}),
         throughLink("up/x"));
  refuse("folder over link",
         withPi({{Kind::Symlink, "d", "node_modules"}, {Kind::Folder, "d/", ""}}),
         throughLink("d/"));
  refuse("link then file below it",
         withPi({{Kind::Symlink, "l", "node_modules"}, {Kind::File, "l/a/b/c", "x"}}),
         throughLink("l/a/b/c"));
  refuse("link then folder below it",
         withPi({{Kind::Symlink, "l", "node_modules"}, {Kind::Folder, "l/sub/", ""}}),
         throughLink("l/sub/"));
  // The first three entries are those of the case "link through link out of the tree", yet the
  // expected message is about the file. The refusal of d/out/x must therefore come before any
  // verdict on where d/out leads.
  refuse("link through link then a file below it",
         withPi({{Kind::Folder, "d/", ""},
                 {Kind::Symlink, "d/up", ".."},
                 {Kind::Symlink, "d/out", "up/.."},
                 {Kind::File, "d/out/x", "x"}}),
         throughLink("d/out/x"));
  // The message is again the one for passing through a link, not an error about a loop: "a" being
  // a link is enough to refuse, without following it.
  refuse("link cycle then a file",
         withPi({{Kind::Symlink, "a", "b"}, {Kind::Symlink, "b", "a"}, {Kind::File, "a/x", "x"}}),
         throughLink("a/x"));
  // With a PATH_MAX of 4096 the target is 2058 * 2 + 1 = 4117 characters. It stays inside the
  // tree, so the refusal comes from the system call that makes the link.
  refuseStarting("link target longer than PATH_MAX",
                 withPi({{Kind::Symlink, "long", repeat("a/", PATH_MAX / 2 + 10) + "b"}}),
                 "symlink ", "file name too long");
  // Entry types the installer does not take.
  refuse("hard link", withPi({{Kind::Hardlink, "node_modules/h", "node_modules"}}),
         unsupported("node_modules/h", "1"));
  refuse("hard link to itself", withPi({{Kind::Hardlink, "h", "h"}}), unsupported("h", "1"));
  refuse("hard link to a file outside", withPi({{Kind::Hardlink, "h", "/etc/passwd"}}),
         unsupported("h", "1"));
  // The target exists and lies inside the tree, which shows that hard links are refused for their
  // type and not for where they point.
  refuse("hard link to the entry point",
         withPi({{Kind::Hardlink, "h", std::string(kPiPackage) + "/dist/cli.js"}}),
         unsupported("h", "1"));
  refuse("character device", withPi({{Kind::CharDevice, "node_modules/tty", ""}}),
         unsupported("node_modules/tty", "3"));
  refuse("block device", withPi({{Kind::BlockDevice, "disk", ""}}), unsupported("disk", "4"));
  refuse("FIFO", withPi({{Kind::Fifo, "node_modules/fifo", ""}}),
         unsupported("node_modules/fifo", "6"));
  // The last field puts a type flag of its own on an ordinary file entry, here '7'. The installer
  // must refuse it, not fall back to treating an unfamiliar flag as a plain file.
  refuse("contiguous file", withPi({{Kind::File, "node_modules/contig", "x", 0644, '7'}}),
         unsupported("node_modules/contig", "7"));
  refuse("Solaris ACL header", withPi({{Kind::File, "node_modules/acl", "x", 0644, 'A'}}),
         unsupported("node_modules/acl", "A"));
  refuse("type flag of no format", withPi({{Kind::File, "node_modules/z", "x", 0644, 'Z'}}),
         unsupported("node_modules/z", "Z"));
  // Duplicates and collisions.
  refuseStarting("duplicate name", withPi({{Kind::File, "twice", "1"}, {Kind::File, "twice", "2"}}),
                 "open ", "twice: file exists");
  // A create that followed the link would write node_modules/y. "File exists" for x itself shows
  // that the file is created exclusively, which also refuses a link in its place.
  refuseStarting("file over a link",
                 withPi({{Kind::Symlink, "x", "node_modules/y"}, {Kind::File, "x", "through"}}),
                 "open ", "/x: file exists");
  // "same" is needed as a folder but is already a file, so the failure comes from making the
  // parent folder, before "inner" is opened.
  refuseStarting("file then folder of the same name",
                 withPi({{Kind::File, "same", "x"}, {Kind::File, "same/inner", "y"}}), "mkdir ",
                 "same: not a directory");
  refuseStarting("folder then file of the same name",
                 withPi({{Kind::Folder, "same/", ""}, {Kind::File, "same", "x"}}), "open ",
                 "same: file exists");
  // The tree's own cli.js is unpacked first, so this second copy must fail instead of replacing
  // the program with other contents.
  refuseStarting("duplicate entry point",
                 withPi({{Kind::File, std::string(kPiPackage) + "/dist/cli.js", "evil", 0755}}),
                 "open ", "cli.js: file exists");
  // Sizes of names.
  refuseStarting("component longer than NAME_MAX",
                 withPi({{Kind::File, std::string(300, 'n'), "x"}}), "open ", "file name too long");
  // Deeper than PATH_MAX inside the tree: written one folder at a time, and
  // removable again the same way.
  accept("path longer than PATH_MAX",
         withPi({{Kind::File, repeat(std::string(200, 'p') + "/", 25) + "f", "x"}}));
  // The other version makes the archive fail at the completeness check, after everything is
  // unpacked. The path of 25 * 201 + 1 = 5026 characters then exists in staging and has to be
  // removed again.
  cases.push_back(
      {"path longer than PATH_MAX in a refused archive",
       makeTarGz(
           withPi({{Kind::File, repeat(std::string(200, 'q') + "/", 25) + "f", "x"}}, "0.88.0")),
       Outcome::Exact, "!unpacked Pi runtime is incomplete: Pi is 0.88.0, tl pins 0.87.1"});
  // Unicode: names equal after normalisation are distinct bytes here, so both
  // are written side by side inside the tree; a link by one name never lets
  // the other climb out.
  accept("names equal after Unicode normalisation",
         withPi({{Kind::File, "caf\xc3\xa9", "nfc"}, {Kind::File, "cafe\xcc\x81", "nfd"}}));
  // The link is spelt with the bytes c3 a9, the folder with "e" and cc 81. Were the two taken for
  // one name, the file would be refused as passing through a link.
  accept("normalisation-equal link and folder",
         withPi({{Kind::Symlink, "caf\xc3\xa9", "node_modules"},
                 {Kind::File, "cafe\xcc\x81/x", "x"}}));
  // chain0 leads to chain1 and so on to chain60, which no entry here creates. That is more than
  // the 40 links Linux follows in one lookup, but no step leaves the tree, so neither the length
  // nor the open end is a reason to refuse.
  accept("chain of 60 links inside the tree", [] {
    std::vector<TarEntry> extra;
    for (int i = 0; i < 60; ++i) {
      extra.push_back(
          {Kind::Symlink, "chain" + std::to_string(i), "chain" + std::to_string(i + 1)});
    }
    return withPi(extra);
  }());
  // Broken streams and incomplete trees.
  const std::string valid = makeTarGz(fakePiTree());
  // The first 30 bytes stay intact, including gzip's fixed ten-byte header, so the data is still
  // recognised as gzip and the damage shows up later, unlike in "not gzip at all".
  std::string corrupt = valid;
  for (size_t i = 30; i < 60 && i < corrupt.size(); ++i) {
    corrupt[i] = static_cast<char>(~corrupt[i]);
  }
  // With an empty message, a refusal that starts with "unpack Pi runtime: " is enough; the wording
  // of the stream error is left open.
  cases.push_back({"truncated gzip", valid.substr(0, valid.size() / 2), Outcome::Prefix, ""});
  cases.push_back({"corrupt gzip", corrupt, Outcome::Prefix, ""});
  cases.push_back(
      {"not gzip at all", std::string(600, 'x'), Outcome::Exact, "gzip: invalid header"});
  cases.push_back({"wrong version", makeTarGz(fakePiTree("0.88.0")), Outcome::Exact,
                   "!unpacked Pi runtime is incomplete: Pi is 0.88.0, tl pins 0.87.1"});
  cases.push_back({"entry point without execute bits", makeTarGz(fakePiTree("0.87.1", 0644)),
                   Outcome::Exact,
                   "!unpacked Pi runtime is incomplete: Pi entrypoint is not executable"});
  cases.push_back({"no package", makeTarGz({{Kind::File, "README", "hi"}}), Outcome::Exact,
                   "!unpacked Pi runtime is incomplete: Pi package.json missing"});
  return cases;
}

class HostileArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    preferMemoryScratch();
    scratch_ = std::make_unique<ScratchDir>();
    ASSERT_TRUE(makeDirs(home(), 0700));
    ASSERT_TRUE(runtime::install(
        config::LauncherLayout(home()),
        archiveFile(makeTarGz(withPi({{Kind::File, "previous", "old tree"}}))).get()));
  }
  std::string home() const { return scratch_->file("home"); }
  std::string runtimeDir() const { return scratch_->file("home/.tarnline/runtime"); }

  std::unique_ptr<ScratchDir> scratch_;
};

// `outside` counts paths, so one case can add several; the other numbers go up by at most one per
// case. A problem also adds a line to `findings`, which must be empty at the end.
struct Figure {
  int hostile = 0;
  int refused = 0;
  int wrongMessage = 0;
  int outside = 0;
  int treeChanged = 0;
  int acceptedSafely = 0;
  std::vector<std::string> findings;
};

// The whole expected text: "unpack Pi runtime: " and the entry's own words,
// or the text after a leading "!" as it stands.
std::string expectedText(const std::string& message) {
  if (message.starts_with("!")) return message.substr(1);
  return "unpack Pi runtime: " + message;
}

// For a prefix case with "open " and "file name too long", the text must begin "unpack Pi runtime:
// open " and hold the second piece somewhere. An empty `also` asks for nothing more.
bool messageMatches(const Case& c, const std::string& got) {
  const std::string want = expectedText(c.message);
  if (c.outcome == Outcome::Exact) return got == want;
  return got.starts_with(want) && (c.also.empty() || got.find(c.also) != std::string::npos);
}

// Runs one archive and checks the sandbox; `before` is the scratch snapshot.
void runCase(const std::string& home, const std::string& scratchRoot, const Case& c,
             const std::string& outsideMarker, Figure& figure) {
  const auto before = snapshotTree(scratchRoot);
  auto result = runtime::install(config::LauncherLayout(home), archiveFile(c.archive).get());
  const auto after = snapshotTree(scratchRoot);
  const std::string piPrefix = "home/.tarnline/runtime/pi";
  if (c.refused()) {
    ++figure.hostile;
    if (!result) {
      ++figure.refused;
      if (!messageMatches(c, result.error().message())) {
        ++figure.wrongMessage;
        figure.findings.push_back(c.what + ": refused with \"" +
                                  result.error().message().substr(0, 400) + "\"");
      }
    } else {
      figure.findings.push_back(c.what + ": installed");
    }
  }
  // Everything outside the installed tree is as it was (no staging or backup
  // folder left, nothing written beside it).
  for (const auto& [path, state] : after) {
    if (path.starts_with(piPrefix + "/") && (!c.refused() && result)) continue;
    auto it = before.find(path);
    if (it == before.end()) {
      ++figure.outside;
      figure.findings.push_back(c.what + ": left " + path.substr(0, 200));
    }
  }
  if (pathExists(outsideMarker)) {
    ++figure.outside;
    figure.findings.push_back(c.what + ": wrote " + outsideMarker);
    std::ignore = removeAll(outsideMarker);
  }
  if (!result || c.refused()) {
    if (before != after) {
      ++figure.treeChanged;
      figure.findings.push_back(c.what + ": the scratch area changed");
    }
  } else {
    ++figure.acceptedSafely;
    // An accepted archive replaced the tree; put the previous one back.
    ASSERT_TRUE(runtime::install(
        config::LauncherLayout(home),
        archiveFile(makeTarGz(withPi({{Kind::File, "previous", "old tree"}}))).get()));
  }
  if (!c.refused() && !result)
    figure.findings.push_back(c.what + ": refused " + result.error().message());
}

// What a run of cases found: the figure printed and the checks.
void expectAllRefusedSafely(const Figure& figure) {
  std::cout << fmt::format(
      "hostile archives: {}/{} refused ({} with another message than expected), {} paths outside "
      "staging, previous tree {} ({} harmless archives installed inside the tree)\n",
      figure.refused, figure.hostile, figure.wrongMessage, figure.outside,
      figure.treeChanged == 0 ? "unchanged" : "CHANGED", figure.acceptedSafely);
  // At most 20 findings of 500 characters each, so that a failure across the whole corpus stays
  // readable.
  std::string report;
  for (size_t i = 0; i < figure.findings.size() && i < 20; ++i) {
    report += "  " + figure.findings[i].substr(0, 500) + "\n";
  }
  EXPECT_EQ(figure.refused, figure.hostile) << report;
  EXPECT_EQ(figure.wrongMessage, 0) << report;
  EXPECT_EQ(figure.outside, 0) << report;
  EXPECT_EQ(figure.treeChanged, 0) << report;
  EXPECT_TRUE(figure.findings.empty()) << report;
}

// The process id keeps test runs going on at the same time from finding each other's marker.
std::string outsideMarkerPath() {
  return fmt::format("/tmp/tl-hostile-{}", ::getpid());
}

TEST_F(HostileArchiveTest, CorpusIsRefusedWithItsMessageAndNothingOutsideStaging) {
  const std::string outsideMarker = outsideMarkerPath();
  Figure figure;
  // The trace names the case when an ASSERT inside runCase fails. Such a failure leaves just
  // runCase, and the loop goes on with the next archive.
  for (const Case& c : corpus(outsideMarker)) {
    SCOPED_TRACE(c.what);
    runCase(home(), scratch_->path(), c, outsideMarker, figure);
  }
  expectAllRefusedSafely(figure);
}

// A test of its own, beside the corpus: most of the suite's time.
TEST_F(HostileArchiveTest, AHundredThousandEntriesAreUnpackedFoundIncompleteAndRemovedAgain) {
  // The wrong version is found after unpacking, so all the files are written first and then have
  // to be removed.
  std::vector<TarEntry> many = fakePiTree("0.88.0");
  for (int i = 0; i < 100000; ++i) {
    // Spreads the files over 100 folders of 1000: number 12345 becomes node_modules/many/12/12345.
    // The loop adds no folder entries, so the installer has to make the parents itself.
    many.push_back({Kind::File, fmt::format("node_modules/many/{}/{}", i / 1000, i), ""});
  }
  Figure figure;
  runCase(home(), scratch_->path(),
          {"100,000 entries", makeTarGz(many), Outcome::Exact,
           "!unpacked Pi runtime is incomplete: Pi is 0.88.0, tl pins 0.87.1"},
          outsideMarkerPath(), figure);
  expectAllRefusedSafely(figure);
  // The check that `refused` equals `hostile` would also hold at 0 and 0; this one proves that the
  // case was counted.
  EXPECT_EQ(figure.hostile, 1);
}

// A few megabytes that inflate to a gibibyte, as real gzip of zeros and as a
// sparse file: refused by the installer's own cap at the entry's header,
// before any of it is written.
TEST_F(HostileArchiveTest, AGibibyteFromAFewMegabytesIsRefusedAtItsHeader) {
  for (const bool sparse : {false, true}) {
    const std::string bomb = makeTarGz(withPi(
        {{.kind = Kind::File, .name = "zeros", .zeros = uint64_t{1} << 30, .sparse = sparse}}));
    ASSERT_LT(bomb.size(), 8u << 20);
    Figure figure;
    runCase(home(), scratch_->path(),
            {sparse ? "sparse gibibyte" : "gibibyte of zeros", bomb, Outcome::Exact,
             "entry \"zeros\" takes the unpacked tree past 1073741824 bytes"},
            outsideMarkerPath(), figure);
    expectAllRefusedSafely(figure);
  }
}

TEST(HostileArchiveBomb, DiskFullEndsTheInstallCleanly) {
  ScratchDir scratch;
  const std::string mountPoint = scratch.file("small");
  ASSERT_TRUE(makeDirs(mountPoint, 0700));
  if (::geteuid() != 0 || ::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=8m") != 0) {
    GTEST_SKIP() << "cannot mount an 8 MiB tmpfs here (needs root); the bomb case is skipped";
  }
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{mountPoint};

  const std::string home = joinPath(mountPoint, "home");
  ASSERT_TRUE(makeDirs(home, 0700));
  ASSERT_TRUE(runtime::install(
      config::LauncherLayout(home),
      archiveFile(makeTarGz(withPi({{Kind::File, "previous", "old tree"}}))).get()));
  // 64 MiB of zeros in a few hundred kilobytes of gzip.
  const std::string bomb = makeTarGz(withPi({{Kind::File, "zeros", std::string(64 << 20, '\0')}}));
  ASSERT_LT(bomb.size(), 1u << 20);

  const auto before = snapshotTree(mountPoint);
  auto result = runtime::install(config::LauncherLayout(home), archiveFile(bomb).get());
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message().find("no space left on device"), std::string::npos)
      << result.error().message();
  EXPECT_EQ(snapshotTree(mountPoint), before);
  std::cout << "gzip bomb onto an 8 MiB tmpfs: refused with \"" << result.error().message()
            << "\", staging removed, previous tree unchanged\n";
}

}  // namespace
}  // namespace tl::testing
