// The Russian account texts: the one-line summary of balance, tariff and
// weekly limit, and the notices shown before a launch when money or the
// limit runs low. Pure functions of the account record and the time.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "auth/account_records.h"

namespace tl::ui {

// From this share of the weekly limit on, the launch warns.
inline constexpr int limitWarnPct = 80;
// At this many funded days or fewer, the launch warns.
inline constexpr int64_t walletLowDays = 2;

// The profile site's pages.
std::string paymentLink();
std::string profilePageURL();

// "%d %s" with the noun form that Russian takes after n.
std::string ruPlural(int64_t n, std::string_view one, std::string_view few, std::string_view many);
// When the limit resets, said from now: "скоро", "через 3 часа", "через 2 дня".
std::string ruResetsIn(std::chrono::nanoseconds d);
// "1 234 567,89 ₽".
std::string formatRoubles(int64_t kopecks);
// "5 мар", with the year when it is not now's year; in local time.
std::string formatRuDate(TimePoint t, TimePoint now);

bool walletUnpaid(const std::optional<auth::Wallet>& w, TimePoint now);
std::string formatWallet(const std::optional<auth::Wallet>& w, TimePoint now);
std::string walletLaunchNotice(const std::optional<auth::Wallet>& w);

int limitPct(const auth::Limit& l);
std::string formatLimit(const std::optional<auth::Limit>& l, TimePoint now);
std::string limitLaunchNotice(const auth::MeResult& me, TimePoint now);

// The summary line; empty when the account has neither wallet nor limit.
std::string formatAccount(const auth::MeResult& me, TimePoint now);
// Zero, one or two notice lines joined with a line feed.
std::string launchNotice(const auth::MeResult& me, TimePoint now);

}  // namespace tl::ui
