/*
 * Compares the files compiled into the program with the files on disk they were built from, and
 * checks the shape of the web access tree. The TL_TEST_ macros supply the folders, so the build
 * has to define them as string literals. readFile supplies the expected bytes, and findFile looks
 * up single entries for the checks on content and on what must be present or left out.
 */
#include "embedded/assets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace tl::embedded {
namespace {

// Gives null for a path that is not in the tree. The pointer leads into what webAccessTree
// returns, so that has to be a view of lasting storage; a container returned by value would be
// gone after this call.
const File* findFile(std::string_view path) {
  const auto tree = webAccessTree();
  const auto it =
      std::find_if(tree.begin(), tree.end(), [&](const File& f) { return f.path == path; });
  return it == tree.end() ? nullptr : &*it;
}

// Binary mode keeps line ends as they are. A file that cannot be opened gives an empty string
// rather than an error, so it shows up as a mismatch with the embedded bytes.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The generator escapes bytes into string literals; every byte must come back.
// The modules are compiled in with what they import from beside them written
// in, as the build left them.
TEST(EmbeddedAssets, BytesEqualTheFilesTheyWereMadeFrom) {
  EXPECT_EQ(tarnlineExtension(), readFile(TL_TEST_EMBED_MODULES_DIR "/tarnline.ts"));
  EXPECT_EQ(piEntryModule(), readFile(TL_TEST_EMBED_MODULES_DIR "/pi-entry.mjs"));
  // This one is compared with the source folder, while the two above are compared with the modules
  // folder of the build.
  EXPECT_EQ(tarnlineUiExtension(), readFile(TL_TEST_SOURCE_DIR "/extensions/tarnline-ui.ts"));
  for (const File& file : webAccessTree()) {
    const auto path = std::filesystem::path(TL_TEST_WEBACCESS_TREE_DIR) / std::string{file.path};
    EXPECT_EQ(file.bytes, readFile(path)) << file.path;
    // The owner's execute bit alone decides; the bits for group and others are not looked at.
    const bool executable = (std::filesystem::status(path).permissions() &
                             std::filesystem::perms::owner_exec) != std::filesystem::perms::none;
    EXPECT_EQ(file.executable, executable) << file.path;
  }
}

TEST(EmbeddedAssets, ExtensionsStartWithTheirOwnershipMarkers) {
  // The line end belongs to the prefix, so the marker must fill the first line: a "v10" there
  // would not pass as "v1".
  EXPECT_TRUE(tarnlineExtension().starts_with("// tarnline-managed-pi-extension:v1\n"));
  EXPECT_TRUE(tarnlineUiExtension().starts_with("// tarnline-managed-pi-ui-extension:v1\n"));
}

TEST(EmbeddedAssets, WebAccessTreeHoldsExactlyThePackageFilesSortedAndRelative) {
  const auto tree = webAccessTree();
  // The exact count catches a stray or lost file that the name lists below do not mention, so it
  // has to change along with the package.
  EXPECT_EQ(tree.size(), 36u);
  EXPECT_TRUE(std::is_sorted(tree.begin(), tree.end(),
                             [](const File& a, const File& b) { return a.path < b.path; }));
  for (const File& file : tree) {
    EXPECT_FALSE(file.path.empty());
    EXPECT_NE(file.path.front(), '/') << file.path;
    // Two dots are refused anywhere in the path, even inside a name.
    EXPECT_EQ(file.path.find(".."), std::string_view::npos) << file.path;
    EXPECT_FALSE(file.bytes.empty()) << file.path;
  }
  for (std::string_view expected :
       {"index.js", "openai-search.js", "gemini-search.js", "package.json", "package-lock.json",
        "LICENSE", "skills/librarian/SKILL.md"}) {
    EXPECT_NE(findFile(expected), nullptr) << expected;
  }
  for (std::string_view excluded :
       {"banner.png", "pi-web-fetch-demo.mp4", "test/parallel.test.mjs"}) {
    EXPECT_EQ(findFile(excluded), nullptr) << excluded;
  }
}

TEST(EmbeddedAssets, WebAccessTreeCarriesTheForkManifestAndSeam) {
  const File* manifest = findFile("package.json");
  ASSERT_NE(manifest, nullptr);
  const std::string text{manifest->bytes};
  // These are searches in the raw text and not in parsed JSON, so the single space after the colon
  // matters too.
  EXPECT_NE(text.find(R"("name": "@tarnline/pi-web-access")"), std::string::npos);
  EXPECT_NE(text.find(R"("version": "0.13.0-tarn.6")"), std::string::npos);
  EXPECT_NE(text.find(R"("patch": "TL-10 managed tarn-codex seam v1")"), std::string::npos);

  const File* lock = findFile("package-lock.json");
  ASSERT_NE(lock, nullptr);
  EXPECT_NE(std::string{lock->bytes}.find(R"("lockfileVersion": 3)"), std::string::npos);

  const File* openai = findFile("openai-search.js");
  ASSERT_NE(openai, nullptr);
  EXPECT_NE(std::string{openai->bytes}.find("/codex/responses"), std::string::npos);
}

}  // namespace
}  // namespace tl::embedded
