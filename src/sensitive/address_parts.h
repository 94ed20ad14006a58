// The scanner's own use of the address cleaning (addresses.h): the parts of one address, and
// every address with a "://" in one line of a text. Pure; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sensitive/secret_kind.h"

namespace kv::sensitive {

// The address with its secret values replaced (redact_address without the whole-text scan
// after it); each kind found is added to `kinds` once.
[[nodiscard]] std::string clean_address_parts(std::string_view address,
                                              std::vector<SecretKind>& kinds);

// Each address in the line, from its scheme to the next white space, quote, angle bracket or
// backtick, cleaned with clean_address_parts; the rest of the line as it is.
[[nodiscard]] std::string clean_addresses_in_line(std::string_view line,
                                                  std::vector<SecretKind>& kinds);

}  // namespace kv::sensitive
