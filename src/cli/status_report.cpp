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
std::string storedToken() {
  auto loaded = auth::Load();
  if (!loaded) return "";
  return std::string(trimSpace(*loaded));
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
  if (std::trunc(value) == value && std::fabs(value) < 9e15) {
    return OrderedJson(static_cast<int64_t>(value));
  }
  return OrderedJson(value);
}

std::string identityOf(const auth::MeResult& me) {
  return me.Email.empty() ? me.UserID : me.Email;
}

OrderedJson textOrNull(const std::string& text) {
  return text.empty() ? OrderedJson(nullptr) : OrderedJson(text);
}

}  // namespace

OrderedJson walletJSONFor(const auth::Wallet& w) {
  OrderedJson out = OrderedJson::object();
  out["balanceKopecks"] = orNull(w.BalanceKopecks);
  out["paidUntil"] = timeOrNull(w.PaidUntil);
  if (w.Tariff) {
    OrderedJson tariff = OrderedJson::object();
    tariff["tier"] = w.Tariff->Tier;
    tariff["weekPriceKopecks"] = orNull(w.Tariff->WeekPriceKopecks);
    tariff["packPriceKopecks"] = orNull(w.Tariff->PackPriceKopecks);
    out["tariff"] = std::move(tariff);
  } else {
    out["tariff"] = nullptr;
  }
  out["todayPaid"] = orNull(w.TodayPaid);
  out["fundedDays"] = orNull(w.FundedDays);
  return out;
}

OrderedJson limitJSONFor(const auth::Limit& l) {
  OrderedJson out = OrderedJson::object();
  out["pct"] = number(l.Pct);
  out["resetAt"] = timeOrNull(l.ResetAt);
  return out;
}

std::string statusText(const config::Config& cfg, ColorMode color, TimePoint now) {
  std::string out;
  auto line = [&](std::string_view label, const TextStyle& style, std::string_view value) {
    out += fmt::format("{} {}\n", render(labelStyle, label, color), render(style, value, color));
  };
  line("version:", valueStyle, Version);
  line("relay:  ", valueStyle, cfg.RelayHost);
  line("runtime:", valueStyle, "Pi");
  const std::string token = storedToken();
  if (token.empty()) {
    line("auth:   ", errorStyle, "not logged in");
  } else if (auto me = auth::FetchMe(cfg.AccessCheckHost, token, HttpClient(statusCheckTimeout));
             !me) {
    line("auth:   ", errorStyle, "token present but verification failed: " + me.error().message());
  } else {
    const std::string who = identityOf(*me);
    line("auth:   ", valueStyle, "logged in as " + (who.empty() ? "(unknown)" : who));
    line("token:  ", valueStyle, "~/.tarnline/token");
    if (const std::string plan = ui::formatAccount(*me, now); !plan.empty()) {
      line("plan:   ", valueStyle, plan);
    }
  }
  line("Профиль:", valueStyle, ui::profilePageURL());
  return out;
}

std::string statusJSON(const config::Config& cfg, TimePoint now) {
  // Collected in a sorted map: the object's keys are written in byte order.
  std::map<std::string, OrderedJson> fields;
  fields["profileUrl"] = ui::profilePageURL();
  const std::string token = storedToken();
  if (token.empty()) {
    fields["authState"] = "signed_out";
  } else if (auto me = auth::FetchMe(cfg.AccessCheckHost, token, HttpClient(statusCheckTimeout));
             !me) {
    fields["authState"] =
        me.error().is(auth::ErrAccessNotGranted()) ? "access_not_granted" : "invalid_credential";
    fields["error"] = me.error().message();
  } else {
    fields["authState"] = "signed_in";
    fields["identity"] = identityOf(*me);
    if (me->Wallet) fields["wallet"] = walletJSONFor(*me->Wallet);
    if (me->Limit) fields["limit"] = limitJSONFor(*me->Limit);
    fields["walletText"] = textOrNull(ui::formatAccount(*me, now));
    fields["launchNotice"] = textOrNull(ui::launchNotice(*me, now));
  }
  OrderedJson object = OrderedJson::object();
  for (auto& [key, value] : fields) object[key] = std::move(value);
  return dumpHtmlSafe(object) + "\n";
}

Result<void> runStatusJSON(const TextSink& out, const config::Config& cfg) {
  return out(statusJSON(cfg, currentTime()));
}

}  // namespace tl::cli
