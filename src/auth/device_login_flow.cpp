#include "auth/device_login_flow.h"

#include <fmt/format.h>

#include <thread>

#include "auth/credential_store.h"
#include "auth/device_poll_schedule.h"
#include "base/json.h"
#include "base/text.h"

namespace tl::auth {

namespace {

using std::chrono::milliseconds;

constexpr std::string_view kRevokeWarning =
    "Warning: the new login was saved, but the previous Tarnline session could not be revoked. "
    "Revoke the older Tarnline entry manually in Identity Devices.\n";
constexpr std::string_view kUnsavedWarning =
    "Warning: the new login could not be saved, and its Tarnline session could not be revoked. "
    "Revoke the newest Tarnline entry manually in Identity Devices.\n";

std::string trimTrailingSlashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// The text flow's own output is best effort: a closed terminal must not
// turn a stored login into a failure.
void show(const TextSink& out, std::string_view text) {
  std::ignore = out(text);
}

Result<void> emit(const TextSink& events, const Json& event) {
  return events(dumpHtmlSafe(event) + "\n");
}

Json errorEvent(std::string_view reason) {
  return Json{{"event", "error"}, {"reason", reason}};
}

// The pairing code expired before the user approved it.
const Error& pairingTimedOut() {
  static const Error err("pairing flow timed out");
  return err;
}

// Polls at the pace the service asks for until the pairing ends: the token,
// the poll error that ended it, or pairingTimedOut() once the code has
// expired. `beforePoll` runs after each wait, right before its poll.
Result<DevicePollResult> pollUntilPairingEnds(const DeviceLoginDeps& deps,
                                              const DeviceStartResult& started,
                                              const std::function<void()>& beforePoll) {
  DevicePollSchedule schedule(started.interval, started.expiresIn, deps.clock.steady());
  while (const auto wait = schedule.nextWait(deps.clock.steady())) {
    deps.sleep(*wait);
    beforePoll();
    auto polled = deps.poll(started.deviceCode);
    if (polled) return polled;
    const Error& err = polled.error();
    if (err.is(ErrAuthPending())) continue;
    if (err.is(ErrDeviceSlowDown())) {
      schedule.slowDown();
      continue;
    }
    return fail(err);
  }
  return fail(pairingTimedOut());
}

// The error the text flow ends with when a poll ends the pairing.
Error textFlowFailure(const Error& err) {
  if (err.is(ErrDeviceExpired())) return Error("pairing code expired — run tl login again");
  if (err.is(ErrDeviceDenied())) return Error("authorization denied");
  if (err.is(ErrDeviceConsumed()))
    return Error("authorization was already consumed — run tl login again");
  if (err.is(ErrDeviceInvalid())) return Error("authorization is invalid — run tl login again");
  return wrap(err, "device authorization failed");
}

}  // namespace

Result<void> replaceDeviceCredential(std::string_view token, const TextSink& warnings,
                                     const LoadToken& load, const SaveToken& save,
                                     const RevokeToken& revoke) {
  // Every reader trims the stored token, so the session that is live at the
  // service is the trimmed one; untrimmed, a stored line break would fail
  // the header check and the old session would never be revoked.
  std::string previous;
  auto kept = [&]() -> Result<void> {
    if (auto loaded = load()) {
      previous = std::string(trimSpace(*loaded));
    } else if (!loaded.error().is(ErrNotLoggedIn())) {
      return fail(loaded.error());
    }
    return save(token);
  }();
  if (!kept) {
    // The same token as the stored one is the stored session: it stays.
    if (previous != token && !revoke(token)) show(warnings, kUnsavedWarning);
    return kept;
  }
  if (!previous.empty() && previous != token) {
    if (!revoke(previous)) show(warnings, kRevokeWarning);
  }
  return {};
}

DeviceLoginDeps newDeviceLoginDeps(const config::Config& config, TextSink warnings,
                                   std::function<void(const std::string& url)> openBrowser) {
  const HttpClient client(config.system.http, kIdentityTimeout);
  const std::string base = config.authHost;
  const DeviceClientIdentity identity{.clientID = config.identityClientID,
                                      .audience = config.identityAudience};
  return DeviceLoginDeps{
      .prepareInstall = [launcher = config.launcher] { return prepareCredentialFolder(launcher); },
      .start = [base, client,
                identity] { return DeviceStart(base, deviceLabel(), client, identity); },
      .poll =
          [base, client, identity](const std::string& deviceCode) {
            return devicePollAt(base, deviceCode, client, Clock{}, identity);
          },
      .install =
          [base, client, launcher = config.launcher,
           warnings = std::move(warnings)](const std::string& token) {
            return replaceDeviceCredential(
                token, warnings, [&] { return loadToken(launcher); },
                [&](std::string_view t) { return saveToken(launcher, t); },
                [&](std::string_view previous) { return RevokeSession(base, previous, client); });
          },
      .sleep = [](milliseconds wait) { std::this_thread::sleep_for(wait); },
      .clock = {},
      .browserURL = [base](const std::string& path) { return trimTrailingSlashes(base) + path; },
      .openBrowser = std::move(openBrowser),
  };
}

Result<void> runDeviceFlow(const DeviceLoginDeps& deps, const TextSink& out) {
  if (deps.prepareInstall) {
    if (auto ready = deps.prepareInstall(); !ready)
      return fail(wrap(ready.error(), "saving token"));
  }
  auto started = deps.start();
  if (!started) return fail(wrap(started.error(), "starting pairing-code flow"));
  const std::string url = deps.browserURL(started->verificationPath);
  // The code is the service's text: shown, never executed.
  show(out, fmt::format("\nApprove this device in your browser:\n\n  {}\n\nDevice code: {}\n", url,
                        safeForTerminal(started->userCode)));
  // The browser opens before the waiting line starts, so that whatever the
  // opener has to say stands on lines of its own and the dots of the
  // polls stay on one line.
  if (deps.openBrowser) deps.openBrowser(url);
  show(out, "\nWaiting for authorization");

  auto polled = pollUntilPairingEnds(deps, *started, [&] { show(out, "."); });
  show(out, "\n");
  if (!polled) {
    if (polled.error().is(pairingTimedOut()))
      return fail("pairing flow timed out — run tl login again");
    return fail(textFlowFailure(polled.error()));
  }
  if (auto installed = deps.install(polled->token); !installed) {
    return fail(wrap(installed.error(), "saving token"));
  }
  show(out, "Logged in successfully.\n");
  return {};
}

Result<void> runDeviceLoginJSON(const DeviceLoginDeps& deps, const TextSink& events) {
  if (deps.prepareInstall) {
    if (auto ready = deps.prepareInstall(); !ready) {
      std::ignore = emit(events, errorEvent("install_failed"));
      return fail(ready.error());
    }
  }
  auto started = deps.start();
  if (!started) {
    const bool limited = started.error().is(ErrDeviceRateLimited());
    std::ignore = emit(events, errorEvent(limited ? "rate_limited" : "start_failed"));
    return fail(started.error());
  }
  TL_TRY(emit(events, Json{{"event", "prompt"},
                           {"expiresInSeconds", started->expiresIn},
                           {"userCode", started->userCode},
                           {"verificationUrl", deps.browserURL(started->verificationPath)}}));

  auto polled = pollUntilPairingEnds(deps, *started, [] {});
  if (!polled) {
    if (polled.error().is(pairingTimedOut())) {
      std::ignore = emit(events, errorEvent("timeout"));
      return fail("pairing flow timed out");
    }
    std::ignore = emit(events, errorEvent(deviceLoginJSONReason(polled.error())));
    return fail(polled.error());
  }
  if (auto installed = deps.install(polled->token); !installed) {
    std::ignore = emit(events, errorEvent("install_failed"));
    return fail(installed.error());
  }
  return emit(events, Json{{"event", "authorized"}});
}

std::string deviceLoginJSONReason(const Error& err) {
  if (err.is(ErrDeviceExpired())) return "expired";
  if (err.is(ErrDeviceDenied())) return "denied";
  if (err.is(ErrDeviceConsumed())) return "consumed";
  if (err.is(ErrDeviceInvalid())) return "invalid";
  if (err.is(ErrDeviceRateLimited())) return "rate_limited";
  return "failed";
}

}  // namespace tl::auth
