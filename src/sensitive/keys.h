// The key test of the secret scanner: whether one word is an API key, an access token or a
// similar credential. Pure; any thread.
#pragma once

#include <string_view>

namespace kv::sensitive {

// After trimming quotes, brackets, braces, backticks, commas and semicolons from both ends:
// at least 16 characters of letters, digits and + - . / = _, no "://", and one of: an AWS
// access-key id, a compact JSON Web Token, a known provider prefix with a long enough rest
// holding two digits, or a long random-looking token (32 characters or more, mixed case, two
// digits, no "/" or ".", character entropy of at least 4.2 bits).
[[nodiscard]] bool looks_like_key(std::string_view word);

// The same test without the random-token shape: a key that says what it is (an access-key id,
// a JSON Web Token, a provider's prefix). What an address's path segment is judged by, where
// random-looking ids name documents and records.
[[nodiscard]] bool looks_like_named_key(std::string_view word);

// The Shannon entropy of the text's bytes in bits per byte.
[[nodiscard]] double character_entropy(std::string_view text);

}  // namespace kv::sensitive
