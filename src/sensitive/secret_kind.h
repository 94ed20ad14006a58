// The kinds of secret that the scanner knows, with the label that the memory scrubbing shows
// when it removes one and the marker that replaces one in text. Constants; any thread.
#pragma once

#include <string_view>

namespace kv::sensitive {

// In the scanner's order.
enum class SecretKind { OneTimeCode, Password, CardNumber, RecoveryCodes, KeyOrToken, PrivateKey };

// "one-time code", "password", "card number", "recovery code", "API key or token", "private key".
[[nodiscard]] std::string_view secret_label(SecretKind kind);
// "[code]", "[redacted password]", "[redacted card]", "[code]", "[redacted key]",
// "[redacted private key]".
[[nodiscard]] std::string_view secret_marker(SecretKind kind);

// The markers of the contact cleaning (privacy/storage_cleaning.h).
inline constexpr std::string_view kEmailMarker = "[email]";
inline constexpr std::string_view kPhoneMarker = "[phone]";

}  // namespace kv::sensitive
