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

}  // namespace tl
