/*
 * Checks the Russian account texts by tables of inputs and the exact strings they must give. The
 * small formatters come first (plural nouns, time to a reset, roubles, dates), then the wallet and
 * limit summaries that show such pieces, then the account line that joins both, and last the
 * notices shown at launch. The time is handed to the functions that need it as a fixed instant, so
 * the results don't move with the clock. Dates also depend on the process time zone, which the
 * fixture sets through TZ.
 */
#include "ui/account_texts.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"

namespace tl::ui {
namespace {

using namespace std::chrono;
using auth::Limit;
using auth::MeResult;
using auth::Wallet;
using auth::WalletTariff;

// None of the calls below passes an address, so this has to equal the one the texts put in by
// themselves.
const std::string kPay = "https://my.tarnline.app/tl/pay";

// The literal must be a valid RFC 3339 time, since the parse result is dereferenced unchecked.
TimePoint at(std::string_view text) {
  return *parseRFC3339(text);
}

// Local-time formats are checked in a chosen zone.
class AccountTextsTest : public ::testing::Test {
 protected:
  // Holds for the rest of the running test; dates formatted before the call used the earlier zone.
  void useZone(const char* tz) { zone_.set("TZ", tz); }
  // Googletest builds a new fixture for each test, so a zone chosen in one test is back to UTC0 in
  // the next. With a zero offset the local dates equal the dates in the literals.
  testing::ScopedEnv zone_{"TZ", "UTC0"};
  const TimePoint now_ = at("2026-03-01T12:00:00Z");
};

// The other tariff fields keep their defaults; a case that needs a daily rate sets it on its own
// copy.
WalletTariff tier(std::string name) {
  return WalletTariff{.tier = std::move(name)};
}

// The last digit picks the form: 1 takes the first, 2 to 4 the second, the rest the third. Numbers
// ending in 11 to 14 are the exception and take the third, which is why 21 gives "день" but 111
// gives "дней". Of the negative numbers, -1 and -2 take the third form too, not those of 1 and 2.
TEST(RuPluralTest, NounForms) {
  const std::pair<int64_t, std::string> cases[] = {
      {1, "1 день"},     {2, "2 дня"},    {4, "4 дня"},      {5, "5 дней"},   {11, "11 дней"},
      {12, "12 дней"},   {14, "14 дней"}, {21, "21 день"},   {22, "22 дня"},  {111, "111 дней"},
      {112, "112 дней"}, {0, "0 дней"},   {101, "101 день"}, {-1, "-1 дней"}, {-2, "-2 дней"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(ruPlural(n, "день", "дня", "дней"), text);
  EXPECT_EQ(ruPlural(3, "час", "часа", "часов"), "3 часа");
  EXPECT_EQ(ruPlural(25, "час", "часа", "часов"), "25 часов");
}

TEST(RuResetsInTest, HoursRoundUpDaysRoundDown) {
  // Below 24 hours a started hour counts as a whole one, so 1h + 1ns is 2 hours and 23h 1min reads
  // as 24 hours, not as a day. From exactly 24 hours on, unfinished days are dropped: 47h 59min is
  // still 1 day. Zero and negative durations mean the reset is due and give "скоро".
  const std::pair<nanoseconds, std::string> cases[] = {
      {0ns, "скоро"},
      {-5min, "скоро"},
      {1ns, "через 1 час"},
      {30min, "через 1 час"},
      {1h, "через 1 час"},
      {1h + 1ns, "через 2 часа"},
      {23h + 1min, "через 24 часа"},
      {24h, "через 1 день"},
      {47h + 59min, "через 1 день"},
      {hours(24 * 5), "через 5 дней"},
      {hours(24 * 21 + 3), "через 21 день"},
  };
  // Some rows share a text, so the count of nanoseconds tells which one failed.
  for (const auto& [d, text] : cases) EXPECT_EQ(ruResetsIn(d), text) << d.count();
}

TEST(FormatRoublesTest, GroupsAndKopecks) {
  // Amounts are in kopecks, 100 to the rouble. Kopecks are left out when they are zero and padded
  // to two digits otherwise, so 5 is "0,05". The sign must survive a zero rouble part: -50 is
  // "-0,50". INT64_MIN is here because its magnitude does not fit int64_t, so negating it as a
  // signed value would overflow.
  const std::pair<int64_t, std::string> cases[] = {
      {123456789, "1 234 567,89 ₽"},
      {100000, "1 000 ₽"},
      {100, "1 ₽"},
      {5, "0,05 ₽"},
      {-50, "-0,50 ₽"},
      {0, "0 ₽"},
      {99999, "999,99 ₽"},
      {-12345678, "-123 456,78 ₽"},
      {INT64_MIN, "-92 233 720 368 547 758,08 ₽"},
      {INT64_MAX, "92 233 720 368 547 758,07 ₽"},
  };
  for (const auto& [k, text] : cases) EXPECT_EQ(formatRoubles(k), text) << k;
}

TEST_F(AccountTextsTest, RuDateInLocalTime) {
  // The year is written when it differs from the year of now_, here 2026.
  EXPECT_EQ(formatRuDate(at("2026-03-05T10:00:00Z"), now_), "5 мар");
  EXPECT_EQ(formatRuDate(at("2027-03-05T10:00:00Z"), now_), "5 мар 2027");
  EXPECT_EQ(formatRuDate(at("2026-05-31T10:00:00Z"), now_), "31 мая");
  EXPECT_EQ(formatRuDate(at("2026-12-01T00:30:00Z"), now_), "1 дек");
  // West of UTC the first of the month, just after midnight UTC, is still
  // the last day of the month before; and the new year is still the old one.
  useZone("XST5");
  // In a POSIX TZ string a positive offset lies west, so XST5 is five hours behind UTC and 00:30
  // on 1 December is 19:30 on 30 November.
  EXPECT_EQ(formatRuDate(at("2026-12-01T00:30:00Z"), now_), "30 ноя");
  // The local year is 2026 here, the same as that of now_, so no year is added although the UTC
  // date is in 2027.
  EXPECT_EQ(formatRuDate(at("2027-01-01T00:30:00Z"), now_), "31 дек");
}

TEST_F(AccountTextsTest, WalletSummary) {
  // One instant on each side of now_; the row paid until now_ itself covers the boundary, where
  // the date is already dropped.
  const TimePoint later = at("2026-03-15T00:00:00Z");
  const TimePoint earlier = at("2026-02-15T00:00:00Z");
  struct Case {
    std::optional<Wallet> wallet;
    std::string text;
  };
  // A rouble wallet shows its balance, the tier in capitals and a paid date that is still ahead;
  // its funded days are ignored. A dollar wallet never shows the amount or the paid date: it gives
  // the tier and the days left, with -3 raised to 0, and nothing at all without a tariff. Capitals
  // must work beyond ASCII, hence the Cyrillic tier. Designated initialisers have to follow the
  // declaration order of Wallet, and a field not named stays at its default.
  const Case cases[] = {
      {std::nullopt, ""},
      {Wallet{.balanceKopecks = 150000}, "1 500 ₽"},
      {Wallet{.balanceKopecks = 150000, .paidUntil = later, .tariff = tier("t3")},
       "1 500 ₽ · T3 · до 15 мар"},
      {Wallet{.balanceKopecks = 150000, .paidUntil = earlier, .tariff = tier("t2")},
       "1 500 ₽ · T2"},
      {Wallet{.balanceKopecks = 0, .paidUntil = now_, .tariff = tier("pro")}, "0 ₽ · PRO"},
      {Wallet{.balanceKopecks = 1, .tariff = tier("t1"), .fundedDays = 4}, "0,01 ₽ · T1"},
      {Wallet{.balanceUsd = 3.5, .tariff = tier("t1"), .fundedDays = 4}, "T1 · осталось ~4 дня"},
      {Wallet{.balanceUsd = 3.5, .tariff = tier("t1"), .fundedDays = -3}, "T1 · осталось ~0 дней"},
      {Wallet{.paidUntil = later, .balanceUsd = 3.5, .tariff = tier("t1")}, "T1"},
      {Wallet{.balanceUsd = 3.5, .fundedDays = 4}, ""},
      {Wallet{.balanceUsd = 3.5, .tariff = tier("бизнес")}, "БИЗНЕС"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatWallet(c.wallet, now_), c.text);
}

TEST_F(AccountTextsTest, UnpaidOnlyWhenChargeIsDueAndNotPaidAhead) {
  // Meets all the conditions at once. Each variant below copies it and changes what one condition
  // looks at, so a failure points to that condition.
  const Wallet due{.balanceKopecks = 100, .tariff = tier("t1"), .chargeRequired = true};
  EXPECT_TRUE(walletUnpaid(due, now_));
  Wallet paidNow = due;
  // Paid until this very instant counts as run out; one second more, as in the next variant, is
  // enough to be paid ahead.
  paidNow.paidUntil = now_;
  EXPECT_TRUE(walletUnpaid(paidNow, now_));
  Wallet paidAhead = due;
  paidAhead.paidUntil = now_ + 1s;
  EXPECT_FALSE(walletUnpaid(paidAhead, now_));
  Wallet noCharge = due;
  noCharge.chargeRequired = false;
  EXPECT_FALSE(walletUnpaid(noCharge, now_));
  // An unset flag is read as no charge due, the same as false.
  noCharge.chargeRequired.reset();
  EXPECT_FALSE(walletUnpaid(noCharge, now_));
  Wallet dollars = due;
  // The charge flag is still true here: without a rouble balance it does not make the wallet
  // unpaid.
  dollars.balanceKopecks.reset();
  dollars.balanceUsd = 1;
  EXPECT_FALSE(walletUnpaid(dollars, now_));
  Wallet noTariff = due;
  noTariff.tariff.reset();
  EXPECT_FALSE(walletUnpaid(noTariff, now_));
  EXPECT_FALSE(walletUnpaid(std::nullopt, now_));
}

TEST_F(AccountTextsTest, LimitSummary) {
  // The percentage is cut down, not rounded, so 79.99 shows as 79, and it is held within 0 to 100.
  // The reset is worded as in the ruResetsIn table: 30 minutes become 1 hour, and a time already
  // past gives "сброс скоро". Without a reset time that part is left out, comma included.
  const std::pair<std::optional<Limit>, std::string> cases[] = {
      {std::nullopt, ""},
      {Limit{.pct = 79.99}, "лимит использован на 79%"},
      {Limit{.pct = 130}, "лимит использован на 100%"},
      {Limit{.pct = -3}, "лимит использован на 0%"},
      {Limit{.pct = 0, .resetAt = now_ + 30min}, "лимит использован на 0%, сброс через 1 час"},
      {Limit{.pct = 42.5, .resetAt = now_ + hours(24 * 3)},
       "лимит использован на 42%, сброс через 3 дня"},
      {Limit{.pct = 42.5, .resetAt = now_ - 1h}, "лимит использован на 42%, сброс скоро"},
  };
  for (const auto& [limit, text] : cases) EXPECT_EQ(formatLimit(limit, now_), text);
}

TEST_F(AccountTextsTest, AccountSummaryLine) {
  const Limit limit{.pct = 50, .resetAt = now_ + 2h};
  struct Case {
    MeResult me;
    std::string text;
  };
  // A part that is absent leaves no separator behind: a limit alone or a wallet alone reads just
  // as its own summary, and a user ID alone gives an empty line.
  const Case cases[] = {
      {MeResult{.userID = "u"}, ""},
      {MeResult{.limit = limit}, "лимит использован на 50%, сброс через 2 часа"},
      {MeResult{.wallet = Wallet{.balanceKopecks = 50000, .tariff = tier("t2")}, .limit = limit},
       "500 ₽ · T2 · лимит использован на 50%, сброс через 2 "
       "часа"},
      // Unpaid: the payment request replaces the limit text.
      {MeResult{
           .wallet = Wallet{.balanceKopecks = 50000, .tariff = tier("t2"), .chargeRequired = true},
           .limit = limit},
       "500 ₽ · T2 · не оплачено — оплатить: " + kPay},
      // A charge due but paid ahead: the summary keeps the limit text.
      {MeResult{.wallet = Wallet{.balanceKopecks = 50000,
                                 .paidUntil = at("2026-03-10T00:00:00Z"),
                                 .tariff = tier("t2"),
                                 .chargeRequired = true},
                .limit = limit},
       "500 ₽ · T2 · до 10 мар · лимит использован на 50%, сброс "
       "через "
       "2 "
       "часа"},
      {MeResult{.wallet = Wallet{.balanceUsd = 2, .tariff = tier("t1"), .fundedDays = 1}},
       "T1 · осталось ~1 день"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatAccount(c.me, now_), c.text);
}

TEST_F(AccountTextsTest, WalletNotices) {
  WalletTariff daily = tier("t1");
  daily.dailyRateUsd = 1.5;
  // The rules are tried in order. A rouble charge due gives the weekly notice; the function gets
  // no current time, so a paid date 100 hours ahead doesn't silence it. The today rule needs a
  // dollar balance below the daily rate and todayPaid explicitly false: 1.49 against 1.5 warns,
  // 1.5 is enough. The days rule needs a tariff and at most 2 funded days, shown as no less than
  // 0.
  const std::pair<std::optional<Wallet>, std::string> cases[] = {
      {std::nullopt, ""},
      {Wallet{.balanceKopecks = 100}, ""},
      {Wallet{.balanceKopecks = 100, .paidUntil = now_ + hours(100), .chargeRequired = true},
       "Баланса не хватает на эту неделю — пополнить: " + kPay},
      {Wallet{.balanceUsd = 1.49, .tariff = daily, .todayPaid = false},
       "Баланса не хватает на сегодня — пополнить: " + kPay},
      {Wallet{.balanceUsd = 1.5, .tariff = daily, .todayPaid = false}, ""},
      {Wallet{.balanceUsd = 1.49, .tariff = daily, .todayPaid = true}, ""},
      {Wallet{.balanceUsd = 1.49, .tariff = daily}, ""},
      // An explicit "no charge due" skips the today rule and goes to the days rule.
      {Wallet{.balanceUsd = 1.49, .tariff = daily, .todayPaid = false, .chargeRequired = false},
       ""},
      {Wallet{.balanceUsd = 1.49,
              .tariff = daily,
              .todayPaid = false,
              .fundedDays = 1,
              .chargeRequired = false},
       "Баланс на исходе — осталось 1 день. Пополнить: " + kPay},
      {Wallet{.balanceUsd = 9, .tariff = tier("t1"), .fundedDays = 2},
       "Баланс на исходе — осталось 2 дня. Пополнить: " + kPay},
      {Wallet{.balanceUsd = 9, .tariff = tier("t1"), .fundedDays = -1},
       "Баланс на исходе — осталось 0 дней. Пополнить: " + kPay},
      {Wallet{.balanceUsd = 9, .tariff = tier("t1"), .fundedDays = 3}, ""},
      {Wallet{.balanceUsd = 9, .fundedDays = 1}, ""},
  };
  for (const auto& [wallet, text] : cases) EXPECT_EQ(walletLaunchNotice(wallet), text);
}

TEST_F(AccountTextsTest, LimitNotices) {
  const Wallet top{.balanceKopecks = 1, .tariff = tier("T3")};
  const Wallet lower{.balanceKopecks = 1, .tariff = tier("t2")};
  struct Case {
    MeResult me;
    std::string text;
  };
  // The threshold is tested on the exact value, so 79.99 is silent although 80 speaks, while the
  // shown number stops at 100. On tier T3 the text ends with the reset time, if known: 90 minutes
  // round up to 2 hours. A lower tier, or no wallet, gets the offer of a higher tariff in place of
  // the reset.
  const Case cases[] = {
      {MeResult{.wallet = top}, ""},
      {MeResult{.wallet = top, .limit = Limit{.pct = 79.99}}, ""},
      {MeResult{.wallet = top, .limit = Limit{.pct = 80}}, "Недельный лимит использован на 80%"},
      {MeResult{.wallet = top, .limit = Limit{.pct = 95, .resetAt = now_ + 90min}},
       "Недельный лимит использован на 95%, сброс через 2 часа"},
      {MeResult{.wallet = lower, .limit = Limit{.pct = 150, .resetAt = now_ + 90min}},
       "Недельный лимит использован на 100% — перейти на тариф выше: " + kPay},
      {MeResult{.limit = Limit{.pct = 80}},
       "Недельный лимит использован на 80% — перейти на тариф выше: " + kPay},
  };
  for (const auto& c : cases) EXPECT_EQ(limitLaunchNotice(c.me, now_), c.text);

  // Sets off both notices: the wallet one comes first, with a single line feed between them and
  // none at the end.
  const MeResult both{
      .wallet = Wallet{.balanceKopecks = 1, .tariff = tier("t2"), .chargeRequired = true},
      .limit = Limit{.pct = 85}};
  EXPECT_EQ(launchNotice(both, now_),
            "Баланса не хватает на эту неделю — пополнить: " + kPay +
                "\nНедельный лимит использован на 85% — перейти на тариф выше: " + kPay);
  EXPECT_EQ(launchNotice(MeResult{.limit = Limit{.pct = 10}}, now_), "");
}

}  // namespace
}  // namespace tl::ui
