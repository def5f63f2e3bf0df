#include "launch/session.h"

#include "base/process.h"
#include "base/text.h"
#include "config/plain_http.h"
#include "launch/admission.h"
#include "ui/account_texts.h"

namespace tl::launch {

namespace {

constexpr std::string_view warningPrefix = "tl: warning: ";

}  // namespace

Error sessionAccessError(const Error& refusal) {
  return Error::wrapped(refusal.message(), refusal, std::make_shared<SessionAccessPayload>());
}

std::optional<Error> sessionAccessRefusal(const Error& err) {
  for (std::optional<Error> node = err; node; node = node->cause()) {
    if (node->own<SessionAccessPayload>() != nullptr) return node->cause();
  }
  return std::nullopt;
}

std::string sessionWarning(std::string_view message) {
  return std::string(warningPrefix) + std::string(message);
}

SessionOutcome prepareSession(const LaunchContext& launch, const SessionRequest& req,
                              const SessionDeps& deps) {
  SessionOutcome out;
  auto failWith = [&out](Error err) {
    out.err = std::move(err);
    return out;
  };
  auto warn = [&out](std::string_view message, const Error& err) {
    out.plan.warnings.push_back(sessionWarning(std::string(message) + ": " + err.message()));
  };

  // Admission: a stored token that the account service accepts.
  const std::string& token = launch.token;
  if (trimSpace(token).empty()) return failWith(sessionAccessError(errNoSavedToken()));
  const config::Config& cfg = launch.config;
  // Admission and the provider list send the token, and Pi sends it to the
  // relay with every request.
  for (const auto& warning : config::plainHttpTokenWarnings(
           cfg, {config::TokenDestination::AccountService,
                 config::TokenDestination::IdentityService, config::TokenDestination::Relay})) {
    out.plan.warnings.push_back(sessionWarning(warning));
  }
  HttpClient client(cfg.system.http, authProbeTimeout);
  // The provider list (step 11) goes out only after admission has answered,
  // but its connection can be opened while admission is in flight.
  if (deps.preconnect) deps.preconnect(token, cfg);
  auto admitted = deps.authGate(token, cfg.accessCheckHost, client);
  if (!admitted) {
    if (deps.dropPreconnected) deps.dropPreconnected();
    return failWith(sessionAccessError(admitted.error()));
  }

  // The launch notice about money or the weekly limit.
  std::string notice = ui::launchNotice(*admitted, deps.clock.wall());

  // The runtime: what to run.
  auto rt = req.resolveRuntime();
  if (!rt) return failWith(rt.error());

  // The provider extension, from Pi's folder or else the private copy.
  std::string extPath;
  if (auto reconciled = deps.reconcilePi(); !reconciled) {
    if (req.requireManaged) {
      return failWith(Error::wrapped(
          "managed Pi transport unavailable: " + reconciled.error().message(), reconciled.error()));
    }
    warn("managed Pi provider was not reconciled", reconciled.error());
  } else {
    extPath = *reconciled;
    if (extPath.empty() && req.requireManaged) {
      return failWith(Error("managed Pi transport is disabled"));
    }
  }
  if (extPath.empty()) {
    auto written = deps.writeEmbeddedPi();
    if (!written) {
      return failWith(Error::wrapped(
          "cannot write Pi relay extension: " + written.error().message(), written.error()));
    }
    extPath = *written;
  }

  // The managed web-search package.
  if (auto search = deps.reconcileSearch(true, *rt); !search) {
    if (req.requireManaged) {
      return failWith(Error::wrapped(
          "managed Pi web search unavailable: " + search.error().message(), search.error()));
    }
    warn("managed Pi web search was not reconciled", search.error());
  }

  // The compact display, desktop sessions only.
  if (req.compactUI && deps.reconcileUI) {
    auto uiPath = deps.reconcileUI();
    if (!uiPath) {
      warn("managed Pi compact UI was not reconciled", uiPath.error());
    } else if (!uiPath->empty() && deps.seedUIDefaults) {
      if (auto seeded = deps.seedUIDefaults(); !seeded) {
        warn("Pi compact UI defaults were not seeded", seeded.error());
      }
    }
  }

  // The default model in Pi's settings.
  if (auto seeded = deps.seedDefaultModel(); !seeded) {
    warn("Pi default model was not seeded", seeded.error());
  }

  // The child's environment.
  EnvList parent = deps.environment ? deps.environment() : currentEnvironment();
  EnvList env = buildPiSpawnEnv(parent);
  // withPrivateNodePath tells only Windows apart; every other system, Linux included,
  // gets the same Unix search path, which is what "darwin" asks for.
  if (!rt->privateNode.empty()) env = withPrivateNodePath("darwin", env, parent, rt->privateNode);
  for (const auto& [key, value] : req.env) env = setEnv(env, key, value);
  if (!notice.empty()) env.push_back(std::string(launchNoticeKey) + "=" + notice);

  // The child's arguments.
  std::vector<std::string> args;
  if (!rt->entry.empty()) args.push_back(rt->entry);
  if (!extPath.empty()) {
    args.push_back("-e");
    args.push_back(extPath);
  }
  args.insert(args.end(), req.piArgs.begin(), req.piArgs.end());

  out.plan.path = rt->path;
  out.plan.args = std::move(args);
  out.plan.env = std::move(env);
  return out;
}

}  // namespace tl::launch
