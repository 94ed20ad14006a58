// The bound on an error answer: a caller's value may be megabytes long (an id, a pane, a value
// of the wrong type), and a sentence that repeats it whole would hand the page megabytes back.
//
// A sentence that names a caller's text cuts it where the sentence is built, as the log writes
// such a value (base::log::bounded): its first base::log::kValueChars characters, then
// "… (n characters in all)". The reader's sentences do so (json/messages.h), and so do the
// dispatcher's and the hosts' own. `bound_error` is the last guard on the way out: an error that
// is still longer than kLongestError bytes (a body that quoted several long values, or quoted
// one whole) is cut the same way as a whole. It never searches the error for the payload's
// texts: that search grows with the product of their lengths, and a call of a few megabytes
// would hold its thread for minutes. Linear in the error's length; stateless; any thread.
#pragma once

#include <cstddef>
#include <string>

#include "json/value.h"

namespace kv::bridge {

inline constexpr size_t kLongestError = 8'000;

// `payload` is the call's; kept in the signature so that every caller names the call whose
// error it bounds, though the bound no longer reads it.
[[nodiscard]] std::string bound_error(std::string error, const json::Value& payload);

}  // namespace kv::bridge
