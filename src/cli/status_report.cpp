/*
 * Builds the status report in two shapes from the same inputs: the stored token and, when there is
 * one, a FetchMe request to accessCheckHost. Both shapes branch the same three ways: no token, in
 * which case no request is sent, a failed check, or an accepted account. A failed check becomes
 * part of the report instead of an error, so the one Result returned from here is that of the sink
 * in runStatusJSON.
 */
#include "cli/status_report.h"

#include <fmt/format.h>

#include <cmath>
#include <map>

#include "auth/account_client.h"
#include "auth/credential_store.h"
#include "base/text.h"
#include "base/version.h"
#include "ui/account_texts.h"

namespace tl::cli {

namespace {

// The stored token, trimmed; empty when there is none or it cannot be read.
std::string storedToken(const config::Config& cfg) {
  return std::string(trimSpace(auth::storedTokenOrEmpty(cfg.launcher)));
}

template <typename T>
OrderedJson orNull(const std::optional<T>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

OrderedJson timeOrNull(const std::optional<TimePoint>& t) {
  return t ? OrderedJson(formatRFC3339UTC(*t)) : OrderedJson(nullptr);
}

// A whole number is written without a fraction ("80", not "80.0").
OrderedJson number(double value) {
  // The bound stays below 2^53 (about 9.007e15), up to which a double holds every whole number
  // exactly, and keeps the cast within int64_t. 80.0 becomes 80 and 12.5 stays 12.5. NaN fails the
  // first test and infinity the second, so neither reaches the cast.
  if (std::trunc(value) == value && std::fabs(value) < 9e15) {
    return OrderedJson(static_cast<int64_t>(value));
  }
  return OrderedJson(value);
}

// The email, or the user id when the email is empty. Both can be empty, which statusText shows as
// "(unknown)".
std::string identityOf(const auth::MeResult& me) {
  return me.email.empty() ? me.userID : me.email;
}

OrderedJson textOrNull(const std::string& text) {
  return text.empty() ? OrderedJson(nullptr) : OrderedJson(text);
}

}  // namespace

OrderedJson walletJSONFor(const auth::Wallet& w) {
  OrderedJson out = OrderedJson::object();
  out["balanceKopecks"] = orNull(w.balanceKopecks);
  out["paidUntil"] = timeOrNull(w.paidUntil);
  // The "tariff" key is written either way, as an object or as null, so a reader can rely on its
  // presence.
  if (w.tariff) {
    OrderedJson tariff = OrderedJson::object();
    tariff["tier"] = w.tariff->tier;
    tariff["weekPriceKopecks"] = orNull(w.tariff->weekPriceKopecks);
    tariff["packPriceKopecks"] = orNull(w.tariff->packPriceKopecks);
    out["tariff"] = std::move(tariff);
  } else {
    out["tariff"] = nullptr;
  }
  out["todayPaid"] = orNull(w.todayPaid);
  out["fundedDays"] = orNull(w.fundedDays);
  return out;
}

OrderedJson limitJSONFor(const auth::Limit& l) {
  OrderedJson out = OrderedJson::object();
  out["pct"] = number(l.pct);
  out["resetAt"] = timeOrNull(l.resetAt);
  return out;
}

std::string statusText(const config::Config& cfg, ColorMode color, TimePoint now) {
  std::string out;
  // Callers pad each label to eight characters ("relay:" gets two spaces), which keeps the values
  // in one column.
  auto line = [&](std::string_view label, const TextStyle& style, std::string_view value) {
    out += fmt::format("{} {}\n", render(labelStyle, label, color), render(style, value, color));
  };
  line("version:", valueStyle, Version);
  line("relay:  ", valueStyle, cfg.relayHost);
  line("runtime:", valueStyle, "Pi");
  const std::string token = storedToken(cfg);
  if (token.empty()) {
    line("auth:   ", errorStyle, "not logged in");
  } else if (auto me = auth::FetchMe(cfg.accessCheckHost, token,
                                     HttpClient(cfg.system.http, statusCheckTimeout));
             !me) {
    line("auth:   ", errorStyle,
         "token present but verification failed: " + safeForTerminal(me.error().message()));
  } else {
    // What the service says is shown, never executed.
    const std::string who = safeForTerminal(identityOf(*me));
    line("auth:   ", valueStyle, "logged in as " + (who.empty() ? "(unknown)" : who));
    line("token:  ", valueStyle, config::shownTokenFile());
    if (const std::string plan = ui::formatAccount(*me, now); !plan.empty()) {
      line("plan:   ", valueStyle, safeForTerminal(plan));
    }
  }
  line("Профиль:", valueStyle, ui::profilePageURL());
  return out;
}

std::string statusJSON(const config::Config& cfg, TimePoint now) {
  // Collected in a sorted map: the object's keys are written in byte order.
  std::map<std::string, OrderedJson> fields;
  fields["profileUrl"] = ui::profilePageURL();
  const std::string token = storedToken(cfg);
  if (token.empty()) {
    fields["authState"] = "signed_out";
  } else if (auto me = auth::FetchMe(cfg.accessCheckHost, token,
                                     HttpClient(cfg.system.http, statusCheckTimeout));
             !me) {
    fields["authState"] =
        me.error().is(auth::ErrAccessNotGranted()) ? "access_not_granted" : "invalid_credential";
    fields["error"] = me.error().message();
  } else {
    fields["authState"] = "signed_in";
    fields["identity"] = identityOf(*me);
    // A missing wallet or limit leaves its key out altogether, while an empty text below is
    // written as null. Readers of the JSON have to handle both forms of absence.
    if (me->wallet) fields["wallet"] = walletJSONFor(*me->wallet);
    if (me->limit) fields["limit"] = limitJSONFor(*me->limit);
    fields["walletText"] = textOrNull(ui::formatAccount(*me, now));
    fields["launchNotice"] = textOrNull(ui::launchNotice(*me, now));
  }
  OrderedJson object = OrderedJson::object();
  // Moves the values out, so `fields` is spent after this loop. An accepted account with a wallet
  // and a limit gives authState, identity, launchNotice, limit, profileUrl, wallet, walletText.
  for (auto& [key, value] : fields) object[key] = std::move(value);
  return dumpHtmlSafe(object) + "\n";
}

Result<void> runStatusJSON(const TextSink& out, const config::Config& cfg) {
  return out(statusJSON(cfg, currentTime()));
}

}  // namespace tl::cli
