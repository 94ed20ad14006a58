// The bound on an error answer: a caller's value may be megabytes long (an id, a pane, a value
// of the wrong type), and a sentence that repeats it whole would hand the page megabytes back.
//
// `bound_error` cuts every text of the call's payload longer than the log's bound
// (base::log::kValueChars characters) where the error repeats it, as the log writes such a
// value: its first 2,000 characters, then "… (n characters in all)". An error that is still
// longer than kLongestError bytes after that (a value quoted with escapes, say) is cut the same
// way as a whole. Stateless; any thread.
#pragma once

#include <cstddef>
#include <string>

#include "json/value.h"

namespace kv::bridge {

inline constexpr size_t kLongestError = 8'000;

[[nodiscard]] std::string bound_error(std::string error, const json::Value& payload);

}  // namespace kv::bridge
