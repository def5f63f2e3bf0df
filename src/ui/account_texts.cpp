/*
 * Turns an account record and a given time into the Russian summary line and launch notices. The
 * wallet and limit formatters return an empty string when they have nothing to say, and join
 * leaves empty pieces out, so formatAccount and launchNotice need no cases for missing parts.
 * Optional fields are tested before use, and an absent one mostly means less text. The current
 * time is passed in as now; only the time zone comes from the system.
 */
#include "ui/account_texts.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <vector>

#include "base/text.h"
#include "config/defaults.h"
#include "ui/welcome_texts.h"

namespace tl::ui {

namespace {

using namespace std::chrono;

constexpr std::array<std::string_view, 12> ruMonths = {"янв", "фев", "мар", "апр", "мая", "июн",
                                                       "июл", "авг", "сен", "окт", "ноя", "дек"};

std::string days(int64_t n) {
  return ruPlural(n, "день", "дня", "дней");
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const auto& part : parts) {
    // Skipped before the separator is added, so an empty part leaves no stray separator at either
    // end or in the middle.
    if (part.empty()) continue;
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

// Upper case for the tier names: ASCII and the Russian alphabet.
std::string upper(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const auto rune = decodeRune(text, i);
    int cp = rune.codepoint;
    if (cp >= 'a' && cp <= 'z') {
      cp -= 'a' - 'A';
    } else if (cp >= 0x430 && cp <= 0x44F) {
      cp -= 0x20;
    } else if (cp >= 0x450 && cp <= 0x45F) {
      cp -= 0x50;
    }
    // Anything unchanged, or decoded as a negative value, is copied as its original bytes.
    if (cp == rune.codepoint || cp < 0) {
      out.append(text.substr(i, rune.length));
    } else if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else {
      // Two bytes are enough, since changed letters outside ASCII land between U+0400 and U+042F:
      // д becomes U+0414, written D0 94.
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    i += rune.length;
  }
  return out;
}

std::tm localTime(TimePoint t) {
  // Straight from the count: converting to the system clock's nanoseconds
  // would overflow past 2262.
  const auto seconds =
      static_cast<std::time_t>(floor<std::chrono::seconds>(t).time_since_epoch().count());
  std::tm out{};
  localtime_r(&seconds, &out);
  return out;
}

// A missing wallet or tariff counts as not the top tier, so the limit notice then offers the
// upgrade.
bool isTopTier(const auth::MeResult& me) {
  return me.wallet && me.wallet->tariff && equalFold(me.wallet->tariff->tier, "t3");
}

}  // namespace

std::string paymentLink() {
  return std::string(config::kProfileSiteURL) + "/tl/pay";
}
std::string profilePageURL() {
  return std::string(config::kProfileSiteURL) + "/profile";
}

std::string ruPlural(int64_t n, std::string_view one, std::string_view few, std::string_view many) {
  // The last two digits matter because 11 to 14 break the pattern: 1 and 21 take `one`, 2 and 22
  // take `few`, 5, 11 and 12 take `many`. A negative n has negative remainders and takes `many`.
  const int64_t mod10 = n % 10;
  const int64_t mod100 = n % 100;
  std::string_view word = many;
  if (mod10 == 1 && mod100 != 11) {
    word = one;
  } else if (mod10 >= 2 && mod10 <= 4 && (mod100 < 12 || mod100 > 14)) {
    word = few;
  }
  return fmt::format("{} {}", n, word);
}

namespace {

// Times from the service reach years a nanosecond count cannot hold, so the
// time left is counted in microseconds; any started one counts, as any
// started hour does.
std::string ruResetsInMicros(microseconds d) {
  if (d <= microseconds::zero()) return "скоро";
  // Hours round up and days round down: 61 minutes reads as 2 hours, 47 hours as 1 day.
  if (d < hours(24)) {
    return "через " + ruPlural(ceil<hours>(d).count(), "час", "часа", "часов");
  }
  return "через " + days(floor<std::chrono::days>(d).count());
}

}  // namespace

std::string ruResetsIn(nanoseconds d) {
  // Rounding up keeps a single nanosecond above zero, so it reads as one hour and not as "скоро".
  return ruResetsInMicros(ceil<microseconds>(d));
}

std::string formatRoubles(int64_t kopecks) {
  const bool negative = kopecks < 0;
  // Unsigned, so that the smallest amount has an absolute value too.
  const uint64_t value = negative ? 0 - static_cast<uint64_t>(kopecks) : kopecks;
  const std::string digits = std::to_string(value / 100);
  std::string out = negative ? "-" : "";
  for (size_t i = 0; i < digits.size(); ++i) {
    // A space goes in wherever a multiple of three digits is left: in 1234567, before the 2 and
    // before the 5.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ' ';
    out += digits[i];
  }
  // Whole roubles show no fraction; 5 kopecks give "0,05 ₽", the zero padding keeping them apart
  // from 50.
  if (const uint64_t rest = value % 100; rest != 0) out += fmt::format(",{:02d}", rest);
  return out + " ₽";
}

std::string formatRuDate(TimePoint t, TimePoint now) {
  const std::tm local = localTime(t);
  std::string out = fmt::format("{} {}", local.tm_mday, ruMonths[local.tm_mon]);
  // tm_year counts from 1900. Both years are taken in local time, so they agree with the day shown
  // around New Year.
  if (local.tm_year != localTime(now).tm_year) out += fmt::format(" {}", local.tm_year + 1900);
  return out;
}

// An unknown balance, tariff or charge flag never counts as unpaid. A missing paid-until time does
// not prevent it, and one equal to now has already run out.
bool walletUnpaid(const std::optional<auth::Wallet>& w, TimePoint now) {
  return w && w->balanceKopecks && w->tariff && w->chargeRequired.value_or(false) &&
         (!w->paidUntil || *w->paidUntil <= now);
}

std::string formatWallet(const std::optional<auth::Wallet>& w, TimePoint now) {
  if (!w) return "";
  std::vector<std::string> parts;
  if (w->balanceKopecks) parts.push_back(formatRoubles(*w->balanceKopecks));
  if (w->tariff) parts.push_back(upper(w->tariff->tier));
  // The kopeck balance decides the form: with it, a paid-until date still ahead is shown; without
  // it, the estimate of funded days, never below zero.
  if (w->balanceKopecks) {
    if (w->paidUntil && *w->paidUntil > now)
      parts.push_back("до " + formatRuDate(*w->paidUntil, now));
  } else if (w->tariff && w->fundedDays) {
    parts.push_back("осталось ~" + days(std::max<int64_t>(*w->fundedDays, 0)));
  }
  return join(parts, texts::partSeparator);
}

// The first matching case wins, so at most one wallet notice is given.
std::string walletLaunchNotice(const std::optional<auth::Wallet>& w) {
  if (!w) return "";
  if (w->chargeRequired.value_or(false)) {
    return "Баланса не хватает на эту неделю — пополнить: " + paymentLink();
  }
  // Tests for an absent charge flag, not a false one: the daily comparison in dollars serves only
  // records without the flag.
  if (!w->chargeRequired && w->tariff && w->tariff->dailyRateUsd && w->todayPaid &&
      !*w->todayPaid && w->balanceUsd && *w->balanceUsd < *w->tariff->dailyRateUsd) {
    return "Баланса не хватает на сегодня — пополнить: " + paymentLink();
  }
  if (w->tariff && w->fundedDays && *w->fundedDays <= walletLowDays) {
    return "Баланс на исходе — осталось " + days(std::max<int64_t>(*w->fundedDays, 0)) +
           ". Пополнить: " + paymentLink();
  }
  return "";
}

int limitPct(const auth::Limit& l) {
  // Rounding down keeps 79.9 below the warning at 80 and shows 100 only when the limit is fully
  // used.
  return static_cast<int>(std::floor(std::clamp(l.pct, 0.0, 100.0)));
}

std::string formatLimit(const std::optional<auth::Limit>& l, TimePoint now) {
  if (!l) return "";
  std::string out = fmt::format("лимит использован на {}%", limitPct(*l));
  if (l->resetAt) out += ", сброс " + ruResetsInMicros(*l->resetAt - now);
  return out;
}

std::string limitLaunchNotice(const auth::MeResult& me, TimePoint now) {
  if (!me.limit || limitPct(*me.limit) < limitWarnPct) return "";
  std::string out = fmt::format("Недельный лимит использован на {}%", limitPct(*me.limit));
  // The top tier has no higher tariff to offer, so it gets the reset time, if known, instead of
  // the payment link.
  if (isTopTier(me)) {
    if (me.limit->resetAt) out += ", сброс " + ruResetsInMicros(*me.limit->resetAt - now);
  } else {
    out += " — перейти на тариф выше: " + paymentLink();
  }
  return out;
}

std::string formatAccount(const auth::MeResult& me, TimePoint now) {
  // An unpaid wallet puts the payment request in the limit's place.
  const std::string second = walletUnpaid(me.wallet, now)
                                 ? "не оплачено — оплатить: " + paymentLink()
                                 : formatLimit(me.limit, now);
  return join({formatWallet(me.wallet, now), second}, texts::partSeparator);
}

std::string launchNotice(const auth::MeResult& me, TimePoint now) {
  return join({walletLaunchNotice(me.wallet), limitLaunchNotice(me, now)}, "\n");
}

}  // namespace tl::ui
