// The organisation server's address as the user types it, and the one test every address of
// an organisation server passes before a seat code or a bearer token goes to it: HTTPS, or
// plain HTTP only to this computer itself. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace kv::sync {

// The address used when the user leaves the field empty: a setting of the build
// (-DKV_DEFAULT_ORG_SERVER=...), empty unless the build names one.
[[nodiscard]] std::string_view default_org_server();

inline constexpr std::string_view kNotHttps = "The organisation server must start with https://";
inline constexpr std::string_view kNoServer = "Enter your organisation's server address.";

// True for an "https://" address with a host, and for an "http://" address whose host is
// localhost, 127.0.0.1 or [::1] (the scheme written in lower case, as typed). The host is
// parsed, never compared by prefix: "http://localhost.evil.example" is refused.
[[nodiscard]] bool secure_address(std::string_view url);

// White space cut at both ends, then every trailing "/". Nothing left: the build's default
// (refused with "Enter your organisation's server address." when the build names none).
// Else the address must pass `secure_address`: "The organisation server must start with
// https://".
[[nodiscard]] Result<std::string> normalise_server(
    std::string_view typed, std::string_view fallback = default_org_server());

// The address with every trailing "/" removed.
[[nodiscard]] std::string without_trailing_slashes(std::string_view address);

}  // namespace kv::sync
