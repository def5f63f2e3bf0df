// Service addresses that would carry the session token over plain http to
// a host that is not this machine. Such a setting is kept (a relay over http
// is a documented choice, and tests use one on 127.0.0.1), but the user is
// told, each time the token is about to go there.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "config/config.h"

namespace tl::config {

// Where the session token goes: the account check (accessCheckHost), the
// identity service (authHost) and the relay Pi talks to.
enum class TokenDestination { AccountService, IdentityService, Relay };

// "the session token goes to HOST over plain http, unencrypted", once per
// host among `destinations` that is plain http to a host not on this
// machine, in their order; the command layer shows each as a warning.
std::vector<std::string> plainHttpTokenWarnings(
    const Config& config, std::initializer_list<TokenDestination> destinations);

}  // namespace tl::config
