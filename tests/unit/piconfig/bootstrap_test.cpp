/*
 * Checks how the model catalog is built, from single service rows up to a request against a
 * loopback server, and how the bootstrap document is written as JSON. Rows become a catalog
 * through catalogFromModels, piModelCatalogFrom picks the provider whose rows are used, and
 * accountPiModelCatalog adds the request and falls back to the builtin catalog. The first two
 * report failure when nothing usable is left, while the last gives a catalog in each case tried
 * here.
 */
#include "piconfig/bootstrap.h"

#include <atomic>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "support/http_server.h"
#include "unit/piconfig/pi_env.h"

namespace tl::piconfig {
namespace {

using auth::ProviderInfo;
using auth::ProviderModel;
using ::testing::ElementsAre;
using testing::PiEnv;

// A non-empty retiredTo is what makes a row retired; the defaults give a plain, unlabelled row on
// offer.
ProviderModel row(std::string id, std::string label = "", bool isDefault = false,
                  std::string retiredTo = "") {
  return {.id = std::move(id),
          .label = std::move(label),
          .isDefault = isDefault,
          .retiredTo = std::move(retiredTo)};
}

TEST(IsCodexProviderTest, TypeIsComparedTrimmedAndWithoutCase) {
  // Only case and surrounding blanks are forgiven: the shorter "openai-codex" must not match.
  EXPECT_TRUE(isCodexProvider({.type = "openai-codex-oauth"}));
  EXPECT_TRUE(isCodexProvider({.type = "  OpenAI-Codex-OAUTH\t"}));
  EXPECT_FALSE(isCodexProvider({.type = "openai-codex"}));
  EXPECT_FALSE(isCodexProvider({.type = "deepseek"}));
  EXPECT_FALSE(isCodexProvider({.type = ""}));
}

TEST(CatalogFromModelsTest, BuildsTheCatalogFromTheServiceRows) {
  struct Case {
    const char* name;
    std::vector<ProviderModel> rows;
    std::vector<std::string> ids;  // empty: not ok
    std::string defaultID;
    std::map<std::string, std::string> retired;
  };
  // In the retired case, "old" is mapped to the trimmed "new" and its id is used up, so the later
  // "old" row is dropped together with its default flag, and "new" becomes the default as the
  // first row left. With two defaults, b is moved to the front and c keeps its place after a. Ids
  // are trimmed before they are compared, so " a " and "a" are one model.
  const Case cases[] = {
      {"default moves to the front",
       {row("a"), row("b", "", true), row("c")},
       {"b", "a", "c"},
       "b",
       {}},
      {"no default keeps the order", {row("a"), row("b")}, {"a", "b"}, "a", {}},
      {"second default stays in place",
       {row("a"), row("b", "", true), row("c", "", true)},
       {"b", "a", "c"},
       "b",
       {}},
      {"retired rows are not offered and block later rows",
       {row("old", "", false, " new "), row("new"), row("old", "", true)},
       {"new"},
       "new",
       {{"old", "new"}}},
      {"blank and repeated ids are skipped",
       {row("  "), row(" a "), row("a", "", true), row("b")},
       {"a", "b"},
       "a",
       {}},
      {"retired default flag does not count",
       {row("x", "", true, "y"), row("y")},
       {"y"},
       "y",
       {{"x", "y"}}},
      {"all retired", {row("a", "", false, "b")}, {}, "", {}},
      {"all blank", {row(""), row(" ")}, {}, "", {}},
      {"no rows", {}, {}, "", {}},
  };
  for (const auto& c : cases) {
    auto catalog = catalogFromModels(c.rows);
    if (c.ids.empty()) {
      EXPECT_FALSE(catalog) << c.name;
      continue;
    }
    ASSERT_TRUE(catalog) << c.name;
    EXPECT_EQ(catalog->ids(), c.ids) << c.name;
    EXPECT_EQ(catalog->defaultModel, c.defaultID) << c.name;
    EXPECT_EQ(catalog->retiredTo, c.retired) << c.name;
  }
  auto labelled = catalogFromModels({row("a", "  Alpha  ")});
  EXPECT_EQ(labelled->models[0].label, "Alpha");
}

TEST(PiModelCatalogFromTest, UsesTheFirstCodexProviderWithModels) {
  const ProviderInfo other{.id = "ds", .type = "deepseek", .models = {row("d")}};
  const ProviderInfo emptyCodex{.id = "c0", .type = "openai-codex-oauth", .models = {}};
  // Has a row, unlike emptyCodex, so the search stops here although the retired row leaves nothing
  // to offer.
  const ProviderInfo retiredCodex{
      .id = "c1", .type = "openai-codex-oauth", .models = {row("r", "", false, "s")}};
  const ProviderInfo codex{.id = "c2", .type = "OPENAI-CODEX-OAUTH", .models = {row("m")}};

  EXPECT_THAT(piModelCatalogFrom({other, emptyCodex, codex})->ids(), ElementsAre("m"));
  // The first such provider decides, even when its rows give nothing.
  EXPECT_FALSE(piModelCatalogFrom({retiredCodex, codex}));
  EXPECT_FALSE(piModelCatalogFrom({other, emptyCodex}));
  EXPECT_FALSE(piModelCatalogFrom({}));
}

TEST(PiBootstrapJsonTest, WritesKeysInOrderAndLeavesOutEmptyLabelsAndFalseDefaults) {
  PiBootstrap document{
      .version = 1, .relayURL = "https://relay", .authToken = "t<&>", .providers = {}};
  EXPECT_EQ(
      dumpHtmlSafe(toJson(document)),
      R"({"version":1,"relayUrl":"https://relay","authToken":"t\u003c\u0026\u003e","providers":[]})");
  document.providers.push_back({.kind = "codex",
                                .relayProviderID = " p ",
                                .models = {"a", "b"},
                                .modelInfo = {{"a", "A", true}, {"b", "", false}}});
  document.providers.push_back(
      {.kind = "codex", .relayProviderID = "q", .models = {}, .modelInfo = {}});
  // The relay provider id keeps its blanks, as it is written untrimmed. For the second provider,
  // empty models stay as [] while empty modelInfo is left out altogether.
  EXPECT_EQ(dumpHtmlSafe(toJson(document)["providers"]),
            R"([{"kind":"codex","relayProviderId":" p ","models":["a","b"],"modelInfo":)"
            R"([{"id":"a","label":"A","default":true},{"id":"b"}]},)"
            R"({"kind":"codex","relayProviderId":"q","models":[]}])");
}

// The account's catalog against a real identity service on loopback.
class AccountCatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.server().Get("/v1/tl/providers",
                         [this](const httplib::Request& req, httplib::Response& res) {
                           // Counted before the token check, so rejected requests count as well.
                           ++requests_;
                           if (req.get_header_value("Authorization") != "Bearer tok") {
                             res.status = 401;
                             return;
                           }
                           res.status = status_;
                           res.set_content(body_, "application/json");
                         });
    server_.start();
  }

  PiEnv env_;
  testing::TestHttpServer server_;
  // Atomic because the handler raises it on a server thread while the test reads it. The status
  // and body are changed only between requests.
  std::atomic<int> requests_{0};
  int status_ = 200;
  std::string body_;
};

TEST_F(AccountCatalogTest, AsksTheServiceAndFallsBackToTheBuiltinCatalog) {
  // The stored token, as the launch reads it once.
  auto accountCatalog = [this] {
    // The file is read again on each call, so rewriting it below changes the token of the next
    // request. A file that cannot be read gives an empty token.
    auto token = readFile(env_.scratch.file("home/.tarnline/token"));
    return accountPiModelCatalog(env_.launcher(), server_.url(), token ? *token : std::string(),
                                 {});
  };
  const auto builtin = builtinPiModelCatalog().ids();

  // No token, then a blank one: no request at all.
  EXPECT_EQ(accountCatalog().ids(), builtin);
  env_.scratch.write("home/.tarnline/token", " \n\t", 0600);
  EXPECT_EQ(accountCatalog().ids(), builtin);
  EXPECT_EQ(requests_, 0);

  env_.scratch.write("home/.tarnline/token", "tok", 0600);
  body_ = R"({"providers":[{"id":"x","type":"deepseek","models":[{"id":"d"}]},
                           {"id":"c","type":"openai-codex-oauth","models":[{"id":"m1"},{"id":"m2","default":true}]}]})";
  // m2 comes first because it is flagged as default; d belongs to a provider of another type and
  // is left out.
  EXPECT_THAT(accountCatalog().ids(), ElementsAre("m2", "m1"));

  body_ = R"({"providers":[{"id":"x","type":"deepseek","models":[{"id":"d"}]}]})";
  EXPECT_EQ(accountCatalog().ids(), builtin);
  status_ = 503;
  EXPECT_EQ(accountCatalog().ids(), builtin);
  // The handler answers 401 before it looks at status_, so this is a refusal and not another 503.
  env_.scratch.write("home/.tarnline/token", "rejected", 0600);
  EXPECT_EQ(accountCatalog().ids(), builtin);
  // One request for each of the four calls made with a usable token: the good answer, the one
  // without a Codex provider, the 503 and the 401. A retry or an answer kept from an earlier call
  // would change the number.
  EXPECT_EQ(requests_, 4);
}

}  // namespace
}  // namespace tl::piconfig
