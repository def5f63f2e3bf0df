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
  std::string tier{};  // as sent, never empty
  std::optional<double> monthlyPriceUsd{};
  std::optional<double> dailyRateUsd{};
  std::optional<double> weeklyPriceUsd{};
  std::optional<int64_t> weekPriceKopecks{};
  std::optional<int64_t> packPriceKopecks{};
};

struct Wallet {
  std::optional<int64_t> balanceKopecks{};
  std::optional<TimePoint> paidUntil{};
  std::optional<double> balanceUsd{};
  std::optional<WalletTariff> tariff{};
  std::optional<bool> todayPaid{};
  std::optional<int64_t> fundedDays{};
  std::optional<bool> chargeRequired{};
  std::optional<std::string> periodEndsAt{};  // as sent, not parsed
};

struct Limit {
  double pct = 0;  // percent of the usage limit used, as sent
  std::optional<TimePoint> resetAt{};
};

struct MeResult {
  std::string userID{};  // may be empty when only an e-mail is known
  std::string email{};
  std::optional<::tl::auth::Wallet> wallet{};
  std::optional<::tl::auth::Limit> limit{};
};

struct ProviderModel {
  std::string id{};
  std::string label{};
  bool isDefault = false;
  std::string retiredTo{};
};

struct ProviderInfo {
  std::string id{};
  std::string name{};
  std::string type{};
  std::vector<ProviderModel> models{};
};

struct WebSession {
  std::string token{};
};

// An unexpected HTTP status from the account endpoint; found in wrapped
// errors with err.find<StatusError>().
struct StatusError : ErrorPayload {
  explicit StatusError(int code) : code(code) {}
  int code;
};
Error statusError(int code);

// The account has no access yet; an operator has to grant it.
const Error& ErrAccessNotGranted();

}  // namespace tl::auth
