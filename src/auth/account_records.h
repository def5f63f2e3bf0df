// What the account side of the service says about an account, as the rest of
// the launcher uses it. Optional fields are empty when the service sent no
// usable value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/rfc3339.h"

namespace tl::auth {

struct WalletTariff {
  std::string Tier{};  // as sent, never empty
  std::optional<double> MonthlyPriceUsd{};
  std::optional<double> DailyRateUsd{};
  std::optional<double> WeeklyPriceUsd{};
  std::optional<int64_t> WeekPriceKopecks{};
  std::optional<int64_t> PackPriceKopecks{};
};

struct Wallet {
  std::optional<int64_t> BalanceKopecks{};
  std::optional<TimePoint> PaidUntil{};
  std::optional<double> BalanceUsd{};
  std::optional<WalletTariff> Tariff{};
  std::optional<bool> TodayPaid{};
  std::optional<int64_t> FundedDays{};
  std::optional<bool> ChargeRequired{};
  std::optional<std::string> PeriodEndsAt{};  // as sent, not parsed
};

struct Limit {
  double Pct = 0;  // percent of the usage limit used, as sent
  std::optional<TimePoint> ResetAt{};
};

struct MeResult {
  std::string UserID{};  // may be empty when only an e-mail is known
  std::string Email{};
  std::optional<::tl::auth::Wallet> Wallet{};
  std::optional<::tl::auth::Limit> Limit{};
};

struct ProviderModel {
  std::string ID{};
  std::string Label{};
  bool Default = false;
  std::string RetiredTo{};
};

struct ProviderInfo {
  std::string ID{};
  std::string Name{};
  std::string Type{};
  std::vector<ProviderModel> Models{};
};

struct WebSession {
  std::string Token{};
};

// An unexpected HTTP status from the account endpoint; found in wrapped
// errors with err.find<StatusError>().
struct StatusError : ErrorPayload {
  explicit StatusError(int code) : Code(code) {}
  int Code;
};
Error statusError(int code);

// The account has no access yet; an operator has to grant it.
const Error& ErrAccessNotGranted();

}  // namespace tl::auth
