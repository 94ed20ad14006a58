// Which strings of the model's live-help answer count: the live meeting help reads each of
// its lists ("questions_for_me", "decisions", "commitments", "dates", "topics") only through
// this rule. Pure: no lock, any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace kv::engine {

// The strings of more than three characters (Unicode scalar values, not bytes) in the array
// under `key`, unchanged (not trimmed) and in order, repeats kept; every other element
// (numbers, booleans, null, nested arrays and objects, short strings) skipped. Empty when the
// answer is not an object, the key is missing or its value is not an array.
[[nodiscard]] std::vector<std::string> long_strings(const json::Value& answer,
                                                    std::string_view key);

}  // namespace kv::engine
