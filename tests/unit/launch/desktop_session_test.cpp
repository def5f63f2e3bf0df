/*
 * Checks how a desktop launch is planned and then run as a child process. A planning test sets the
 * outcome of each outside step in a Fake, passes its dependencies to prepareDesktopSession, and
 * compares the plan or error with what it expects. The Fake's call list shows which steps ran and
 * in what order, or that none ran at all. The last two tests skip planning: they give
 * runDesktopSessionProcess a plan built by hand and start real scripts, so arguments, environment
 * and exit status cross a true process boundary.
 */
#include "launch/desktop_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "auth/credential_store.h"
#include "base/text.h"
#include "launch/admission.h"
#include "support/reporting_child.h"
#include "support/scratch_dir.h"

using tl::testing::linesWithPrefix;

namespace tl::launch {
namespace {

// Desktop effects that record which ran; each can be set to fail.
struct Fake {
  std::string token = "tok";
  // Empty means the user is admitted. An error set here comes back from the gate after "auth" is
  // logged, so a refused launch still shows that the gate was asked.
  std::optional<Error> admission{};
  Result<std::string> pi = std::string("/agent/extensions/tarnline.ts");
  Result<void> search{};
  Result<std::string> ui = std::string("/agent/extensions/tarnline-ui.ts");
  // These entries clash on purpose with variables the plan sets itself, in other letter case and
  // with TL_DESKTOP_SESSION present twice. Replacing only exact matches would leave stale copies
  // behind.
  EnvList parent = {"HOME=/home/u", "PATH=/usr/local/bin:/usr/bin", "pi_skip_version_check=0",
                    "Tl_Desktop_Session=x", "TL_DESKTOP_SESSION=y"};
  std::vector<std::string> calls{};

  LaunchContext launch() const { return {.config = config::Config{}, .token = token}; }
  // The lambdas hold a pointer to this Fake, so it must stay in place while the dependencies are
  // in use. They read the fields when called, and the comma expressions log the step before
  // returning a copy of its configured result.
  SessionDeps deps() {
    return {
        .authGate = [this](std::string_view, std::string_view,
                           const HttpClient&) -> Result<auth::MeResult> {
          calls.push_back("auth");
          if (admission) return fail(*admission);
          return auth::MeResult{.userID = "u"};
        },
        .reconcilePi = [this] { return calls.push_back("pi"), pi; },
        .writeEmbeddedPi =
            [this] {
              // Logged only so that tests can prove this fallback did not run; the path it returns
              // does not appear in an expected plan here.
              calls.push_back("embedded");
              return Result<std::string>(std::string("/home/u/.tarnline/pi-tarn-codex/index.ts"));
            },
        .reconcileSearch =
            [this](bool, const SessionRuntime&) { return calls.push_back("search"), search; },
        .reconcileUI = [this] { return calls.push_back("ui"), ui; },
        .seedUIDefaults = [this]() -> Result<void> {
          return calls.push_back("ui defaults"), Result<void>{};
        },
        .seedDefaultModel = [this] { return calls.push_back("model"), Result<void>{}; },
        .clock = {},
        .environment = [this] { return parent; },
    };
  }
  Result<DesktopSessionPlan> prepare(const std::string& node, const std::string& entry,
                                     const std::vector<std::string>& piArgs) {
    return prepareDesktopSession(node, entry, piArgs, launch(), deps());
  }
};

class DesktopSessionTest : public ::testing::Test {
 protected:
  // Must stay declared before node_ and entry_: members are initialised in declaration order, and
  // both write into this directory.
  tl::testing::ScratchDir dir_;
  std::string node_ = dir_.write("app/node", "#!/bin/sh\n", 0755);
  // Without the execute bit, because the script is handed to Node as an argument. That also lets a
  // later case use it as a Node path that cannot be executed.
  std::string entry_ = dir_.write("app/pi/cli.js", "//\n", 0644);
};

TEST_F(DesktopSessionTest, PlanRunsTheDesktopsNodeWithTheManagedExtensionAndPiArguments) {
  Fake f;
  auto plan = f.prepare(node_, entry_, {"--session", "/s/a.jsonl", "--name", "Мой чат"});
  ASSERT_TRUE(plan) << plan.error().message();
  EXPECT_EQ(plan->nodePath, node_);
  // The entrypoint comes first because Node takes its script as the first argument; the managed
  // extension follows, and the caller's arguments keep their order at the end.
  EXPECT_EQ(plan->args, (std::vector<std::string>{entry_, "-e", "/agent/extensions/tarnline.ts",
                                                  "--session", "/s/a.jsonl", "--name", "Мой чат"}));
  // "embedded" is absent because reconcilePi gave a path. The compact display step runs too, yet
  // its path is not among the arguments above.
  EXPECT_EQ(f.calls,
            (std::vector<std::string>{"auth", "pi", "search", "ui", "ui defaults", "model"}));
  EXPECT_TRUE(plan->warnings.empty());

  // Gathers every entry whose key matches in any letter case, so a leftover such as
  // pi_skip_version_check=0 would show up as a second element and fail the comparison.
  auto keyed = [&](std::string_view key) {
    std::vector<std::string> found;
    for (const auto& e : plan->env) {
      if (equalFold(envKey(e), key)) found.push_back(e);
    }
    return found;
  };
  EXPECT_EQ(keyed("PI_SKIP_VERSION_CHECK"), std::vector<std::string>{"PI_SKIP_VERSION_CHECK=1"});
  EXPECT_EQ(keyed("TL_DESKTOP_SESSION"), std::vector<std::string>{"TL_DESKTOP_SESSION=1"});
  // The desktop's Node is not private: the launcher's search path stays.
  EXPECT_EQ(keyed("PATH"), std::vector<std::string>{"PATH=/usr/local/bin:/usr/bin"});
}

TEST_F(DesktopSessionTest, OutcomesAreMappedForTheDesktop) {
  struct Case {
    std::string name;
    // Spoils one outcome of a fresh Fake, so a case cannot affect the next one.
    std::function<void(Fake&)> breakIt;
    std::string error;
  };
  const Case cases[] = {
      {"no token", [](Fake& f) { f.token = "  \n"; }, "authentication unavailable; run `tl login`"},
      {"rejected", [](Fake& f) { f.admission = errTokenRejected(); },
       "authentication unavailable: " + errTokenRejected().message()},
      {"access not granted", [](Fake& f) { f.admission = auth::ErrAccessNotGranted(); },
       "authentication unavailable: " + auth::ErrAccessNotGranted().message()},
      {"unreachable",
       [](Fake& f) { f.admission = Error("Session verification unavailable; try again: refused"); },
       "authentication unavailable: Session verification unavailable; try again: refused"},
      {"provider failed", [](Fake& f) { f.pi = fail(Error("read-only")); },
       "managed Pi transport unavailable: read-only"},
      {"provider disabled", [](Fake& f) { f.pi = std::string(); },
       "managed Pi transport is disabled"},
      {"search failed", [](Fake& f) { f.search = fail(Error("npm ci failed")); },
       "managed Pi web search unavailable: npm ci failed"},
  };
  for (const auto& c : cases) {
    Fake f;
    c.breakIt(f);
    auto plan = f.prepare(node_, entry_, {});
    ASSERT_FALSE(plan) << c.name;
    EXPECT_EQ(plan.error().message(), c.error) << c.name;
    // The private copy never stands in for the mandatory transport.
    EXPECT_TRUE(std::find(f.calls.begin(), f.calls.end(), "embedded") == f.calls.end()) << c.name;
  }

  // The refusal keeps its cause for callers that look at identity.
  Fake rejected;
  rejected.admission = errTokenRejected();
  auto plan = rejected.prepare(node_, entry_, {});
  ASSERT_FALSE(plan);
  // The message gains a prefix, but is() must still find the original error, so the wrapping has
  // to keep the cause and not only its text.
  EXPECT_TRUE(plan.error().is(errTokenRejected()));
}

TEST_F(DesktopSessionTest, NothingIsTouchedBeforeArgumentsAndPathsPass) {
  struct Case {
    std::string node;
    std::string entry;
    std::vector<std::string> args;
    std::string error;
  };
  // The rows also fix the order of the checks. The first has empty paths as well as a bad flag,
  // and the flag is reported; the second has a bad Node path and an empty entrypoint, and Node is
  // reported. The leading space makes that path relative, so paths are not trimmed.
  const Case cases[] = {
      {"",
       "",
       {"--model", "x"},
       "Pi argument \"--model\" is not allowed; desktop-session accepts only session lifecycle "
       "flags"},
      {" " + node_, "", {}, "Node executable path must be absolute"},
      {node_, "cli.js", {}, "Pi entrypoint path must be absolute"},
      {entry_, entry_, {}, "Node executable is not executable: " + entry_},
  };
  for (const auto& c : cases) {
    Fake f;
    auto plan = f.prepare(c.node, c.entry, c.args);
    ASSERT_FALSE(plan) << c.error;
    EXPECT_EQ(plan.error().message(), c.error);
    EXPECT_TRUE(f.calls.empty()) << c.error;
  }
}

TEST_F(DesktopSessionTest, WithoutTheCompactDisplayStepsTheLaunchStillGoesAhead) {
  Fake f;
  SessionDeps d = f.deps();
  // Empty functions stand for steps the caller does not offer. They must be skipped, since calling
  // an empty std::function throws.
  d.reconcileUI = {};
  d.seedUIDefaults = {};
  auto plan = prepareDesktopSession(node_, entry_, {"-c"}, f.launch(), d);
  ASSERT_TRUE(plan) << plan.error().message();
  EXPECT_EQ(f.calls, (std::vector<std::string>{"auth", "pi", "search", "model"}));
  EXPECT_EQ(plan->args.back(), "-c");
}

TEST_F(DesktopSessionTest, ProcessGetsThePlanAndItsStatusComesBack) {
  std::string child = dir_.write("child.sh", tl::testing::reportingChildScript, 0755);
  std::string report = dir_.file("report");
  // The empty last argument must reach the child as an argument of its own. A is given twice to
  // show that the child sees just the later value, A=2.
  DesktopSessionPlan plan{.nodePath = child,
                          .args = {entry_, "--name", ""},
                          .env = {"REPORT=" + report, "A=1", "STATUS=0", "A=2"}};
  auto ok = runDesktopSessionProcess(plan);
  ASSERT_TRUE(ok) << ok.error().message();
  std::string text = dir_.read("report");
  EXPECT_EQ(linesWithPrefix(text, "arg:"), (std::vector<std::string>{entry_, "--name", ""}));
  EXPECT_EQ(linesWithPrefix(text, "env:"),
            (std::vector<std::string>{"REPORT=" + report, "STATUS=0", "A=2"}));

  plan.env = {"REPORT=" + report, "STATUS=7"};
  auto seven = runDesktopSessionProcess(plan);
  ASSERT_FALSE(seven);
  EXPECT_EQ(seven.error().message(), "Pi exited with status 7");
  // An assertion that stops the test, because the next line reads through this pointer.
  ASSERT_NE(seven.error().own<ExitCodePayload>(), nullptr);
  EXPECT_EQ(seven.error().own<ExitCodePayload>()->code, 7);

  // A child ended by a signal has no exit status of its own, so -1 is reported in both the message
  // and the payload.
  plan.nodePath = dir_.write("killed.sh", "#!/bin/sh\nkill -TERM $$\n", 0755);
  auto killed = runDesktopSessionProcess(plan);
  ASSERT_FALSE(killed);
  EXPECT_EQ(killed.error().message(), "Pi exited with status -1");
  EXPECT_EQ(killed.error().own<ExitCodePayload>()->code, -1);
}

TEST_F(DesktopSessionTest, ProcessThatCannotStart) {
  // Mode 0644 makes the start itself fail; the script's content does not matter.
  DesktopSessionPlan plan{.nodePath = dir_.write("plain.txt", "not a program\n", 0644)};
  auto r = runDesktopSessionProcess(plan);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("desktop-session launch failed: "))
      << r.error().message();
  // No process ran, so there is no exit code to carry. Callers can tell a failed start from a Pi
  // that exited with an error by this missing payload.
  EXPECT_EQ(r.error().own<ExitCodePayload>(), nullptr);
}

}  // namespace
}  // namespace tl::launch
