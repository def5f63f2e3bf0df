// Splitting an absolute URL into its parts, for callers that must check a
// configured base address before sending anything to it.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tl {

struct UrlParts {
  std::string scheme;
  std::string host;
  std::string port;
  std::string path;
  std::string query;     // without the "?"
  std::string fragment;  // without the "#"
};

// Parses an absolute URL with any scheme; a text that is not one fails.
[[nodiscard]] Result<UrlParts> parseUrl(std::string_view text);

// A host that names this machine without asking anyone: an address in
// 127.0.0.0/8 or ::1 (bracketed or not, IPv4-mapped included) or
// "localhost" in any case. Any other name may resolve anywhere.
bool isLoopbackHost(std::string_view host);

// For a plain http:// URL to a host that is not a loopback one: that host,
// with the port when the URL names one ("example.com:8080"). Empty for
// https, a loopback host, or a text that is no URL.
std::string plainHttpRemoteHost(std::string_view url);

}  // namespace tl
