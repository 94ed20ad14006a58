// Secrets in web addresses: a sign-in link, a reset link or an API console carries its token,
// code or key in the query ("?token=…"), the fragment ("#access_token=…") or the user
// information ("https://user:password@host/"). The address is cut into its parts and each value
// goes through the secret scanner with its parameter's name as context; the scheme, the host
// and the path's ordinary words stay as they were, byte for byte, so that the address still
// says where the user was. Capture cleans the address of every activity with
// `redact_address`, and the scanner (redact.h) cleans every address inside a text the same way
// (with a "://", or without one when it begins with a host name and holds a secret).
//
// Pure; no state, no lock. Safe from any thread at once. Any text is taken: a malformed address
// is cut as far as it goes and still cleaned.
#pragma once

#include <string_view>

#include "sensitive/redact.h"

namespace kv::sensitive {

// The address with each secret value replaced by its marker:
// - the password of "user:password@" always ("[redacted password]"), the user name when it has
//   a secret's shape; in every address written inside this one too (in its path, a value, a
//   fragment: "https://web.archive.org/web/2020/https://bob:pw@example.com/");
// - in the query, and in the fragment when it holds "=" (after its own "?" when it has one),
//   each "name=value" split at "&": the value of a secret-named parameter
//   (`is_secret_parameter`) whatever its shape, any other value when the scanner finds a
//   secret in "name: value" or it looks like a key; a bare fragment or a bare query word when
//   it looks like a key;
// - in the path, a segment with a named key's shape (a provider's prefix, a JSON Web Token, an
//   access-key id), a bot's "bot<id>:<token>", a token-shaped segment after a secret-named one
//   ("/token/<value>"), and "name=value" pairs in a segment as in a query; random-looking ids
//   and ordinary words stay;
// - values are read with "%XX" and "+" decoded, and a value that decoded holds an address is
//   judged with that address cleaned (one level; below it no address is read); a value that
//   already is a marker stays.
// The marker is the kind the scanner found, else for a secret name: "[redacted password]" for
// a password's name, "[code]" for a code's, "[redacted key]" otherwise. Then the whole address
// goes through `redact`, as every stored text does. Linear in the address's length.
[[nodiscard]] Redaction redact_address(std::string_view address);

// Whether a parameter of that name holds a secret whatever its value looks like: after
// "%XX" decoding and A-Z folding, one of its words (cut at anything but letters and digits) is
// token, code, key, secret, password, passwd, pwd, pass, passcode, passphrase, otp, sig,
// signature, auth, authorization, session, sid, jwt, bearer, apikey, credential or
// credentials, or its letters and digits end in token, secret, password, passwd, signature,
// apikey, accesskey, secretkey, privatekey, sessionid or authcode ("accessToken",
// "client_secret", "X-Amz-Signature").
[[nodiscard]] bool is_secret_parameter(std::string_view name);

// The host of an address, for a log line that must not carry the rest: after "://" when there
// is one, up to the first "/", "?" or "#", without "user:password@" and without the port
// ("[::1]" keeps its brackets). Empty when there is none.
[[nodiscard]] std::string_view address_host(std::string_view address);

}  // namespace kv::sensitive
