/*
 * Checks which default provider, model and interface settings are seeded into an existing settings
 * file, and which are left as the person set them. The cases give the file before and after, and
 * expectSeeding runs them in a fresh folder. An empty "after" demands that neither the bytes nor
 * the modification time change. The seeding call comes in as a function, so the same check serves
 * the builtin catalog, custom catalogs, a catalog source and the interface defaults.
 */
#include "piconfig/settings_seeding.h"

#include <gtest/gtest.h>

#include "unit/piconfig/pi_env.h"

namespace tl::piconfig {
namespace {

using testing::PiEnv;

struct SeedCase {
  const char* name;
  std::string before;
  std::string after;  // empty: the file is not written
};

// Writes and ages the file, runs the seeding once and compares the full text, so key order and
// indentation count too. Seeding must succeed even where it has nothing to write.
void expectSeeding(const SeedCase& c,
                   const std::function<Result<void>(const PiFolders& folders)>& seed) {
  PiEnv env;
  const std::string path = env.writeSettings(c.before);
  testing::ageFile(path);
  auto result = seed(env.folders());
  ASSERT_TRUE(result) << c.name << ": " << result.error().message();
  if (c.after.empty()) {
    EXPECT_EQ(env.readSettings(), c.before) << c.name;
    EXPECT_EQ(testing::mtimeOf(path), 1000000000) << c.name;
  } else {
    EXPECT_EQ(env.readSettings(), c.after) << c.name;
  }
}

TEST(EnsurePiDefaultModelTest, FollowsTheRulesUnderTheBuiltinCatalog) {
  // A retired provider is replaced together with its model, so deepseek-v9 gives way to the
  // default. A retired model under tarn-codex moves to its successor instead: gpt-5.6-luna becomes
  // gpt-6-luna, not gpt-6.1-sol. The same retired name under openai stays. Blank or non-string
  // values count as unset, while an unknown model or a model without a provider is the person's
  // choice and is kept.
  const SeedCase cases[] = {
      {"nothing set", "{}",
       "{\n  \"defaultModel\": \"gpt-6.1-sol\",\n  \"defaultProvider\": \"tarn-codex\"\n}\n"},
      {"retired provider with any model",
       R"({"defaultProvider":"tarn-deepseek","defaultModel":"deepseek-v9"})",
       "{\n  \"defaultModel\": \"gpt-6.1-sol\",\n  \"defaultProvider\": \"tarn-codex\"\n}\n"},
      {"retired model", R"({"defaultProvider":"tarn-codex","defaultModel":"gpt-5.6-luna"})",
       "{\n  \"defaultModel\": \"gpt-6-luna\",\n  \"defaultProvider\": \"tarn-codex\"\n}\n"},
      {"current model", R"({"defaultProvider":"tarn-codex","defaultModel":"gpt-6-luna"})", ""},
      {"unknown model of the managed provider",
       R"({"defaultProvider":"tarn-codex","defaultModel":"my-own"})", ""},
      {"other provider without model", R"({"defaultProvider":"openai"})", ""},
      {"other provider with model", R"({"defaultProvider":"openai","defaultModel":"gpt-4o"})", ""},
      {"own model without provider", R"({"defaultModel":"mine"})", ""},
      {"exact comparison of the retired provider", R"({"defaultProvider":"TARN-DEEPSEEK"})", ""},
      {"retired model under another provider",
       R"({"defaultProvider":"openai","defaultModel":"gpt-5.6-luna"})", ""},
      {"blank provider and model", R"({"defaultProvider":"  ","defaultModel":" "})",
       "{\n  \"defaultModel\": \"gpt-6.1-sol\",\n  \"defaultProvider\": \"tarn-codex\"\n}\n"},
      {"managed provider with spaces keeps its spelling", R"({"defaultProvider":" tarn-codex "})",
       "{\n  \"defaultModel\": \"gpt-6.1-sol\",\n  \"defaultProvider\": \" tarn-codex \"\n}\n"},
      {"provider of another type", R"({"defaultProvider":7,"defaultModel":null})",
       "{\n  \"defaultModel\": \"gpt-6.1-sol\",\n  \"defaultProvider\": \"tarn-codex\"\n}\n"},
  };
  for (const auto& c : cases) {
    expectSeeding(c, [](const PiFolders& folders) {
      return ensurePiDefaultModelFrom(folders, builtinPiModelCatalog());
    });
  }
}

TEST(EnsurePiDefaultModelTest, UsesTheCatalogDefaultOrTheFirstManagedModel) {
  PiModelCatalog custom;
  custom.models = {{"m-2", ""}, {"m-1", ""}};
  custom.defaultModel = "m-2";
  // m-0 must become m-1 although the default is m-2, which shows that the retirement map is
  // consulted before the default.
  custom.retiredTo = {{"m-0", "m-1"}};
  expectSeeding(
      {"custom default", "{}",
       "{\n  \"defaultModel\": \"m-2\",\n  \"defaultProvider\": \"tarn-codex\"\n}\n"},
      [&](const PiFolders& folders) { return ensurePiDefaultModelFrom(folders, custom); });
  expectSeeding(
      {"custom retired", R"({"defaultProvider":"tarn-codex","defaultModel":"m-0"})",
       "{\n  \"defaultModel\": \"m-1\",\n  \"defaultProvider\": \"tarn-codex\"\n}\n"},
      [&](const PiFolders& folders) { return ensurePiDefaultModelFrom(folders, custom); });

  // This catalog lists no models and its default is only white space, so seeding has to fall back
  // to gpt-6.1-sol, the model the builtin catalog also gives.
  PiModelCatalog blank;
  blank.defaultModel = "  ";
  expectSeeding(
      {"blank default", R"({"defaultProvider":"tarn-deepseek"})",
       "{\n  \"defaultModel\": \"gpt-6.1-sol\",\n  \"defaultProvider\": \"tarn-codex\"\n}\n"},
      [&](const PiFolders& folders) { return ensurePiDefaultModelFrom(folders, blank); });
}

TEST(EnsurePiDefaultModelTest, AsksTheGivenCatalogSource) {
  // Counts how often the source is asked; one seeding must ask it exactly once.
  int calls = 0;
  PiModelCatalogSource source = [&] {
    ++calls;
    PiModelCatalog catalog;
    catalog.models = {{"granted", ""}};
    catalog.defaultModel = "granted";
    return catalog;
  };
  expectSeeding({"from source", "{}",
                 "{\n  \"defaultModel\": \"granted\",\n  \"defaultProvider\": \"tarn-codex\"\n}\n"},
                [&](const PiFolders& folders) { return ensurePiDefaultModel(folders, source); });
  EXPECT_EQ(calls, 1);
}

TEST(EnsurePiDesktopUIDefaultsTest, AddsOnlyAbsentKeys) {
  // Whether a key is present decides, not its value: null and an empty string both count as set
  // and stay. With only tuiMode present, hideThinkingBlock is added and "classic" is kept.
  const SeedCase cases[] = {
      {"both absent", R"({"theme":"x"})",
       "{\n  \"hideThinkingBlock\": false,\n  \"theme\": \"x\",\n  \"tuiMode\": "
       "\"fullscreen\"\n}\n"},
      {"one present", R"({"tuiMode":"classic"})",
       "{\n  \"hideThinkingBlock\": false,\n  \"tuiMode\": \"classic\"\n}\n"},
      {"present as null and empty", R"({"tuiMode":null,"hideThinkingBlock":""})", ""},
      {"present", R"({"tuiMode":"fullscreen","hideThinkingBlock":true})", ""},
  };
  for (const auto& c : cases)
    expectSeeding(c, [](const PiFolders& folders) { return ensurePiDesktopUIDefaults(folders); });
}

}  // namespace
}  // namespace tl::piconfig
