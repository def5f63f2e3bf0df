/*
 * Checks prepareSession, which turns a stored token, a configuration and a request into the
 * command line and environment for Pi. Each test sets outcomes in a Fake and then compares the
 * plan, its warnings or its error, and the list of steps that ran. The steps follow a fixed path:
 * connect ahead, ask admission, resolve the runtime, then reconcile the managed files and
 * settings. The same failure can end a desktop launch and be a mere warning in a terminal one,
 * depending on the flags that request() sets.
 */
#include "launch/session.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "auth/credential_store.h"
#include "base/text.h"
#include "launch/admission.h"

namespace tl::launch {
namespace {

// Substitutes that record which steps ran; each field can be set to fail.
struct Fake {
  std::string token = "tok";
  std::optional<Error> admission{};
  std::optional<Error> runtimeErr{};
  // Just a path, with no entrypoint and no private Node: Pi is started directly, so the arguments
  // begin with "-e" and the parent's PATH is kept.
  SessionRuntime runtime{.path = "/opt/pi/bin/pi"};
  Result<std::string> pi = std::string("/agent/extensions/tarnline.ts");
  // Used when reconcilePi fails or gives an empty path in a terminal launch, so that Pi still gets
  // an extension to load.
  Result<std::string> embedded = std::string("/home/.tarnline/pi-tarn-codex/index.ts");
  Result<void> search{};
  Result<std::string> ui = std::string("/agent/extensions/tarnline-ui.ts");
  Result<void> uiDefaults{};
  Result<void> model{};
  auth::MeResult me{.userID = "u", .email = "ann@example.com"};
  // Holds a notice in lower case, as if inherited from an earlier launch. It must vanish whether
  // or not this launch has a notice of its own.
  EnvList parent = {"HOME=/home/u", "PATH=/usr/local/bin:/usr/bin", "tl_launch_notice=old"};
  std::vector<std::string> calls{};

  // The launch as its start read it: the stored token under the
  // configuration.
  config::Config cfg = [] {
    // The two hosts differ by port, so the call list shows which one each step used: 9 for
    // admission and 8 for the connection opened ahead.
    config::Config c;
    c.accessCheckHost = "http://127.0.0.1:9";
    c.authHost = "http://127.0.0.1:8";
    return c;
  }();
  LaunchContext launch() const { return {.config = cfg, .token = token}; }
  SessionOutcome prepare(const SessionRequest& req) {
    return prepareSession(launch(), req, deps());
  }
  // The lambdas point back to this Fake and read its fields when called, so a test can change an
  // outcome between two launches of the same object.
  SessionDeps deps() {
    return {
        .authGate = [this](std::string_view, std::string_view host,
                           const HttpClient&) -> Result<auth::MeResult> {
          calls.push_back("auth " + std::string(host));
          if (admission) return fail(*admission);
          return me;
        },
        .preconnect =
            [this](std::string_view, const config::Config& cfg) {
              calls.push_back("preconnect " + cfg.authHost);
            },
        .dropPreconnected = [this] { calls.push_back("drop preconnected"); },
        .reconcilePi = [this] { return calls.push_back("pi"), pi; },
        .writeEmbeddedPi = [this] { return calls.push_back("embedded"), embedded; },
        .reconcileSearch =
            [this](bool eligible, const SessionRuntime&) {
              // The entry also keeps the flag, so a launch that wrongly turned search off would
              // show "search off" and fail the comparison of steps.
              calls.push_back(eligible ? "search" : "search off");
              return search;
            },
        .reconcileUI = [this] { return calls.push_back("ui"), ui; },
        .seedUIDefaults = [this] { return calls.push_back("ui defaults"), uiDefaults; },
        .seedDefaultModel = [this] { return calls.push_back("model"), model; },
        .clock = {},
        .environment = [this] { return parent; },
    };
  }
  // The desktop form turns on both requireManaged, which makes managed files mandatory, and
  // compactUI. The runtime is read only when the resolver is called, so it may still be changed
  // after the request is built.
  SessionRequest request(bool desktop = false) {
    SessionRequest req{
        .piArgs = {},
        .resolveRuntime = [this]() -> Result<SessionRuntime> {
          calls.push_back("runtime");
          if (runtimeErr) return fail(*runtimeErr);
          return runtime;
        },
        .requireManaged = desktop,
        .compactUI = desktop,
        .env = {},
    };
    // These pairs must override entries of the same name in the parent environment, in any letter
    // case.
    if (desktop) req.env = {{"PI_SKIP_VERSION_CHECK", "1"}, {"TL_DESKTOP_SESSION", "1"}};
    return req;
  }
};

bool hasEntry(const EnvList& env, std::string_view entry) {
  return std::find(env.begin(), env.end(), entry) != env.end();
}

TEST(SessionTest, TerminalLaunchPlan) {
  Fake f;
  // The private Node is the program here and the entrypoint becomes its first argument.
  f.runtime = {.path = "/h/.tarnline/runtime/node/bin/node",
               .entry = "/h/.tarnline/runtime/pi/cli.js",
               .privateNode = "/h/.tarnline/runtime/node/bin/node"};
  auto out = f.prepare(f.request());
  ASSERT_FALSE(out.err) << out.err->message();
  EXPECT_EQ(out.plan.path, "/h/.tarnline/runtime/node/bin/node");
  EXPECT_EQ(out.plan.args, (std::vector<std::string>{"/h/.tarnline/runtime/pi/cli.js", "-e",
                                                     "/agent/extensions/tarnline.ts"}));
  // The identity host's connection opens while admission is asked.
  EXPECT_EQ(f.calls,
            (std::vector<std::string>{"preconnect http://127.0.0.1:8", "auth http://127.0.0.1:9",
                                      "runtime", "pi", "search", "model"}));
  // Both hosts are on plain http here, but on this machine, so no warning about the token is due.
  EXPECT_TRUE(out.plan.warnings.empty());
  // A private Node replaces the search path: its own directory comes first, then /usr/bin:/bin.
  // The parent's /usr/local/bin is gone, so a Node from there cannot be picked up by mistake.
  EXPECT_TRUE(hasEntry(out.plan.env, "PATH=/h/.tarnline/runtime/node/bin:/usr/bin:/bin"));
  EXPECT_TRUE(hasEntry(out.plan.env, "TL_HARNESS=pi"));
  EXPECT_TRUE(hasEntry(out.plan.env, "HOME=/home/u"));
  for (const auto& entry : out.plan.env) {
    EXPECT_FALSE(equalFold(envKey(entry), "TL_LAUNCH_NOTICE")) << entry;
  }
}

TEST(SessionTest, LaunchNoticeGoesIntoTheEnvironmentOnlyWhenThereIsOne) {
  Fake f;
  auto quiet = f.prepare(f.request());
  ASSERT_FALSE(quiet.err);
  // Looks for both spellings, since the parent's lower-case entry would otherwise slip past a
  // check for the upper-case name.
  EXPECT_FALSE(std::any_of(quiet.plan.env.begin(), quiet.plan.env.end(), [](const auto& e) {
    return e.starts_with("TL_LAUNCH_NOTICE") || e.starts_with("tl_launch_notice");
  }));

  // The notice is made from the account answer at admission. The gate reads me on each call, so
  // this change reaches the second launch.
  f.me.wallet = auth::Wallet{.chargeRequired = true};
  auto noticed = f.prepare(f.request());
  ASSERT_FALSE(noticed.err);
  // The new entry is the last one, and only the start of its text is compared; what follows the
  // colon is left open.
  EXPECT_TRUE(noticed.plan.env.back().starts_with(
      "TL_LAUNCH_NOTICE=Баланса не хватает на эту неделю — пополнить: "))
      << noticed.plan.env.back();
  EXPECT_FALSE(hasEntry(noticed.plan.env, "tl_launch_notice=old"));
  // No private Node: the launcher's own search path stays.
  EXPECT_TRUE(hasEntry(noticed.plan.env, "PATH=/usr/local/bin:/usr/bin"));
}

TEST(SessionTest, RefusalsAreAccessErrorsAndTouchNothing) {
  Fake blank;
  // White space alone counts as no token. The launch stops before its first step, so not even the
  // connection ahead is opened.
  blank.token = " \n\t";
  auto out = blank.prepare(blank.request());
  ASSERT_TRUE(out.err);
  EXPECT_TRUE(out.err->is(errNoSavedToken()));
  ASSERT_TRUE(sessionAccessRefusal(*out.err));
  EXPECT_EQ(out.err->message(), errNoSavedToken().message());
  EXPECT_TRUE(blank.calls.empty());

  Fake rejected;
  rejected.admission = errTokenRejected();
  auto refused = rejected.prepare(rejected.request());
  ASSERT_TRUE(refused.err);
  // The refusal can be unwrapped to the exact error the gate gave, while is() on the outer error
  // also matches ErrNotLoggedIn. Its message stays that of the inner error, with no prefix.
  auto inner = sessionAccessRefusal(*refused.err);
  ASSERT_TRUE(inner);
  EXPECT_TRUE(*inner == errTokenRejected());
  EXPECT_TRUE(refused.err->is(auth::ErrNotLoggedIn()));
  EXPECT_EQ(refused.err->message(), errTokenRejected().message());
  // A refusal closes the connection opened ahead, unused.
  EXPECT_EQ(rejected.calls,
            (std::vector<std::string>{"preconnect http://127.0.0.1:8", "auth http://127.0.0.1:9",
                                      "drop preconnected"}));

  Fake noRuntime;
  noRuntime.runtimeErr = Error("Pi is not installed: no such file");
  auto missing = noRuntime.prepare(noRuntime.request());
  ASSERT_TRUE(missing.err);
  // A missing runtime is not an access problem, so callers must not take it for a refusal.
  EXPECT_FALSE(sessionAccessRefusal(*missing.err));
  EXPECT_EQ(missing.err->message(), "Pi is not installed: no such file");
}

TEST(SessionTest, ManagedFilesWarnInTerminalLaunchesAndFailDesktopOnes) {
  struct Case {
    std::function<void(Fake&)> breakIt;
    std::string warning;  // terminal launch
    std::string error;    // desktop launch
  };
  // Each row is run as both kinds of launch. An empty warning means that the terminal launch says
  // nothing: in the last row the provider was switched off, which is no failure there, but a
  // desktop launch still cannot do without it.
  const Case cases[] = {
      {[](Fake& f) { f.pi = fail(Error("permission denied")); },
       "tl: warning: managed Pi provider was not reconciled: permission denied",
       "managed Pi transport unavailable: permission denied"},
      {[](Fake& f) { f.search = fail(Error("npm failed")); },
       "tl: warning: managed Pi web search was not reconciled: npm failed",
       "managed Pi web search unavailable: npm failed"},
      {[](Fake& f) { f.pi = std::string(); }, "", "managed Pi transport is disabled"},
  };
  // The two launches use separate Fakes, so the calls of one do not mix with those of the other.
  for (const auto& c : cases) {
    Fake terminal;
    c.breakIt(terminal);
    auto out = terminal.prepare(terminal.request());
    ASSERT_FALSE(out.err) << out.err->message();
    if (c.warning.empty()) {
      EXPECT_TRUE(out.plan.warnings.empty());
    } else {
      EXPECT_EQ(out.plan.warnings, std::vector<std::string>{c.warning});
    }
    // The terminal request leaves compactUI off, so the display step must not run even though its
    // function is supplied.
    EXPECT_FALSE(std::find(terminal.calls.begin(), terminal.calls.end(), "ui") !=
                 terminal.calls.end());

    Fake desktop;
    c.breakIt(desktop);
    auto failed = desktop.prepare(desktop.request(true));
    ASSERT_TRUE(failed.err);
    EXPECT_EQ(failed.err->message(), c.error);
  }

  // The provider file switched off or failing: the private copy is loaded.
  Fake disabled;
  disabled.pi = std::string();
  auto out = disabled.prepare(disabled.request());
  EXPECT_EQ(out.plan.args,
            (std::vector<std::string>{"-e", "/home/.tarnline/pi-tarn-codex/index.ts"}));
  // pi is still empty from above, so the launch depends on the private copy. With that unwritable
  // too there is no extension left to load, and even a terminal launch fails.
  disabled.embedded = fail(Error("read-only file system"));
  auto unwritable = disabled.prepare(disabled.request());
  ASSERT_TRUE(unwritable.err);
  EXPECT_EQ(unwritable.err->message(), "cannot write Pi relay extension: read-only file system");
}

TEST(SessionTest, DesktopSessionReconcilesCompactDisplayAndWarnsOnSettings) {
  Fake f;
  // Both settings steps fail, and both only warn even in a desktop launch, which is strict about
  // the provider and search. The warnings keep the order of the steps.
  f.uiDefaults = fail(Error("settings locked"));
  f.model = fail(Error("unparsable settings"));
  auto req = f.request(true);
  req.piArgs = {"--session", "/s.jsonl"};
  f.runtime = {.path = "/app/node", .entry = "/app/pi/cli.js"};
  f.parent.push_back("pi_skip_version_check=0");
  auto out = f.prepare(req);
  ASSERT_FALSE(out.err) << out.err->message();
  EXPECT_EQ(out.plan.warnings,
            (std::vector<std::string>{
                "tl: warning: Pi compact UI defaults were not seeded: settings locked",
                "tl: warning: Pi default model was not seeded: unparsable settings"}));
  EXPECT_EQ(out.plan.args,
            (std::vector<std::string>{"/app/pi/cli.js", "-e", "/agent/extensions/tarnline.ts",
                                      "--session", "/s.jsonl"}));
  // The parent's lower-case entry, added above, must be replaced and not joined by a second one.
  EXPECT_EQ(
      std::count_if(out.plan.env.begin(), out.plan.env.end(),
                    [](const auto& e) { return equalFold(envKey(e), "PI_SKIP_VERSION_CHECK"); }),
      1);
  // The request's pairs are put at the end of the environment in their given order, and no notice
  // follows because the account answer asks for no charge.
  EXPECT_EQ(out.plan.env[out.plan.env.size() - 2], "PI_SKIP_VERSION_CHECK=1");
  EXPECT_EQ(out.plan.env.back(), "TL_DESKTOP_SESSION=1");

  // A compact display the user switched off: no settings seeded for it.
  Fake off;
  // An empty path means switched off, which is a success and not a failure.
  off.ui = std::string();
  auto quiet = off.prepare(off.request(true));
  EXPECT_TRUE(std::find(off.calls.begin(), off.calls.end(), "ui defaults") == off.calls.end());
  Fake broken;
  // Unlike the provider, the compact display is optional: its failure in a desktop launch leaves a
  // warning.
  broken.ui = fail(Error("foreign file"));
  auto warned = broken.prepare(broken.request(true));
  EXPECT_EQ(warned.plan.warnings,
            std::vector<std::string>{
                "tl: warning: managed Pi compact UI was not reconciled: foreign file"});
}

// The token goes to the account service, the identity service and (from
// Pi) the relay: each of them on plain http to a host that is not this
// machine is named once, ahead of the launch's other warnings.
TEST(SessionTest, PlainHttpToAHostOffThisMachineIsWarnedOfAndTheLaunchGoesOn) {
  Fake f;
  // The account and identity services share one host here, so two uses of it must give one
  // warning.
  f.cfg.accessCheckHost = "http://account.example.com";
  f.cfg.authHost = "http://account.example.com";
  f.cfg.relayScheme = "http";
  // The port stays in the name shown. This host comes without a scheme, which is held in
  // relayScheme.
  f.cfg.relayHost = "relay.example.com:8080";
  // Adds an ordinary warning, which shows that those about plain http come before it.
  f.model = fail(Error("unparsable settings"));
  auto out = f.prepare(f.request());
  ASSERT_FALSE(out.err) << out.err->message();
  EXPECT_EQ(out.plan.warnings,
            (std::vector<std::string>{
                "tl: warning: the session token goes to account.example.com over plain http, "
                "unencrypted",
                "tl: warning: the session token goes to relay.example.com:8080 over plain http, "
                "unencrypted",
                "tl: warning: Pi default model was not seeded: unparsable settings"}));
  // The last step still ran, so the warnings did not cut the launch short.
  EXPECT_EQ(f.calls.back(), "model");
}

}  // namespace
}  // namespace tl::launch
