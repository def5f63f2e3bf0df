// What `tl status` reports: version, relay, runtime, whether the stored token
// is accepted, and the account's plan, as labelled lines for a person or as
// one JSON object for callers without a terminal.
#pragma once

#include <optional>
#include <string>

#include "auth/account_records.h"
#include "base/error.h"
#include "base/http.h"
#include "base/json.h"
#include "base/style.h"
#include "base/text_sink.h"
#include "config/config.h"

namespace tl::cli {

// The account check of the status command.
inline constexpr HttpClient::Duration statusCheckTimeout{5000};

OrderedJson walletJSONFor(const auth::Wallet& w);
OrderedJson limitJSONFor(const auth::Limit& l);

// The labelled lines, each ending in a line break.
std::string statusText(const config::Config& cfg, ColorMode color, TimePoint now);
// The JSON object, followed by a line break.
std::string statusJSON(const config::Config& cfg, TimePoint now);

// Writes statusJSON; fails only when the output cannot be written.
[[nodiscard]] Result<void> runStatusJSON(const TextSink& out, const config::Config& cfg);

}  // namespace tl::cli
