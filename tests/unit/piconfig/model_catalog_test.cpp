/*
 * Pins the builtin model list and the lookup that maps a retired model id to the one to use now.
 * The second test extends the builtin catalog with chains, a dead end and a loop, then asks for
 * replacements by id.
 */
#include "piconfig/model_catalog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tl::piconfig {
namespace {

using ::testing::ElementsAre;

TEST(PiModelCatalogTest, BuiltinCatalogListsTheManagedModelsDefaultFirst) {
  const PiModelCatalog catalog = builtinPiModelCatalog();
  EXPECT_THAT(catalog.ids(),
              ElementsAre("gpt-6.1-sol", "gpt-5.6-terra", "gpt-6-luna", "gpt-6-astra"));
  EXPECT_EQ(catalog.defaultModel, "gpt-6.1-sol");
  // The builtin entries carry no label of their own.
  for (const auto& model : catalog.models) EXPECT_EQ(model.label, "");
}

TEST(PiModelCatalogTest, ReplacementFollowsTheRetirementChain) {
  PiModelCatalog catalog = builtinPiModelCatalog();
  catalog.retiredTo["old-a"] = "old-b";
  catalog.retiredTo["old-b"] = "gpt-6-astra";
  catalog.retiredTo["dangling"] = "nowhere";
  catalog.retiredTo["loop-1"] = "loop-2";
  catalog.retiredTo["loop-2"] = "loop-1";
  // Nine hops to a real model: one more than the chain may take.
  for (int i = 0; i < 9; ++i) {
    catalog.retiredTo["hop-" + std::to_string(i)] = "hop-" + std::to_string(i + 1);
  }
  catalog.retiredTo["hop-9"] = "gpt-6-luna";
  catalog.retiredTo["hop-near"] = "hop-3";  // candidates hop-3 .. hop-9, then gpt-6-luna: eight

  struct Case {
    const char* id;
    std::optional<std::string> want;
  };
  // An id that was never retired gives nullopt. A retired one whose chain ends nowhere, loops or
  // runs too long gives the default model instead. From hop-0 the candidates are hop-1 to hop-9
  // and then gpt-6-luna, ten in all, so the default is returned.
  const Case cases[] = {
      {"gpt-5.6-luna", "gpt-6-luna"}, {"gpt-6-sol", "gpt-6.1-sol"}, {"gpt-5.6-sol", "gpt-6.1-sol"},
      {"gpt-6-luna", std::nullopt},   {"unknown", std::nullopt},    {"old-a", "gpt-6-astra"},
      {"dangling", "gpt-6.1-sol"},    {"loop-1", "gpt-6.1-sol"},    {"hop-0", "gpt-6.1-sol"},
      {"hop-near", "gpt-6-luna"},
  };
  for (const auto& c : cases) EXPECT_EQ(catalog.replacement(c.id), c.want) << c.id;

  // With no models and no default there is nothing to fall back to, even though x is retired.
  PiModelCatalog noDefault;
  noDefault.retiredTo = {{"x", "y"}};
  EXPECT_EQ(noDefault.replacement("x"), std::nullopt);
}

}  // namespace
}  // namespace tl::piconfig
