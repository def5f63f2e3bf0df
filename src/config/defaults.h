// The deployment's built-in endpoints: the launcher must work with no
// variable set, so these are compiled in. Kept in one place.
#pragma once

#include <string_view>

namespace tl::config {

// Relay address as host:port, without a scheme.
inline constexpr std::string_view kRelayHost = "relay.tarnline.app:443";
// Tarn Identity, the identity service: scheme and host, no path.
inline constexpr std::string_view kIdentityBaseURL = "https://id.tarnline.app";
// The profile site the welcome screen and the payment links open.
inline constexpr std::string_view kProfileSiteURL = "https://my.tarnline.app";
// The public mirror of the release host.
inline constexpr std::string_view kReleaseMirrorURL = "https://releases.tarnline.app";
// The product's web domain.
inline constexpr std::string_view kWebDomain = "tarnline.app";

}  // namespace tl::config
