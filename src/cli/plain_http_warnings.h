// The "tl: warning: " lines of a command that is about to send the session
// token over plain http to a host that is not this machine.
#pragma once

#include <initializer_list>

#include "config/config.h"
#include "config/plain_http.h"

namespace tl::cli {

// One line on standard error per such host among `destinations`.
void warnOfPlainHttp(const config::Config& config,
                     std::initializer_list<config::TokenDestination> destinations);

// The same, only when a session token is stored (else none goes anywhere).
void warnOfPlainHttpForStoredToken(const config::Config& config,
                                   std::initializer_list<config::TokenDestination> destinations);

}  // namespace tl::cli
