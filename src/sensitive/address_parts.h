// The scanner's own use of the address cleaning (addresses.h): the parts of one address, and
// every address in one line of a text. Pure; any thread.
//
// The trap this file exists to avoid: a value of an address may hold another address, and that
// one a third, one level every few bytes. Each address is read in one pass that cleans every
// address written into it where it stands; only a value that holds an address once "%XX" is
// decoded is read again, as text of its own, and that at most kAddressLevels deep. So the
// cleaning is linear in its input and its depth is fixed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sensitive/redact.h"
#include "sensitive/secret_kind.h"

namespace kv::sensitive {

// How many levels of text clean their addresses: the text itself (level 0) and a decoded value
// read as text (level 1). A value read at the last level is judged by the other rules alone.
inline constexpr int kAddressLevels = 2;

// The address with its secret values replaced (redact_address without the whole-text scan
// after it); each kind found is added to `kinds` once. `level` is that of the text the address
// stands in.
[[nodiscard]] std::string clean_address_parts(std::string_view address,
                                              std::vector<SecretKind>& kinds, int level = 0);

// Each address in the line cleaned with clean_address_parts, the rest of the line as it is: a
// word (cut at white space, quotes, angle brackets and backticks) from its scheme's start when
// it holds "://"; a word that begins with a host name ("example.com/…", "example.com?…") when
// the cleaning finds a secret in it.
[[nodiscard]] std::string clean_addresses_in_line(std::string_view line,
                                                  std::vector<SecretKind>& kinds, int level = 0);

// Whether the line holds a word that begins with a host name and has a "?" or "#" in it: an
// address without a scheme whose values the cleaning reads (the scanner's quick look).
[[nodiscard]] bool has_schemeless_query(std::string_view line);

// The scanner (redact) on a text read at `level`: its addresses are cleaned only below
// kAddressLevels. Defined in redact.cpp.
[[nodiscard]] Redaction redact_at_level(std::string_view text, int level);

}  // namespace kv::sensitive
