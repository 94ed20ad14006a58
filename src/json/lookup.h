// JSON helpers over nlohmann::json for loosely shaped texts (the answers of model services and
// of the organisation's server, the requests sent to them): looking up members without
// exceptions, parsing with the reader's own error message, compact writing. (Records of the
// program's own files go through json/record.h.)
// Pure functions; safe from any thread.
#pragma once

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/value.h"

namespace kv::json {

// A value whose objects keep their members in the order they were set.
using OrderedValue = nlohmann::ordered_json;

// The member `key` of `value` when `value` is an object holding it, else null.
[[nodiscard]] const Value* member(const Value& value, std::string_view key);

// Follows a path of member names; null when any step is missing or not an object.
[[nodiscard]] const Value* path(const Value& value, std::initializer_list<std::string_view> keys);

// The text at a path when it is a JSON string.
[[nodiscard]] std::optional<std::string> string_at(const Value& value,
                                                   std::initializer_list<std::string_view> keys);

// The first element of the array member `key` when it is a non-empty array.
[[nodiscard]] const Value* first_element(const Value& value, std::string_view key);

// Parses one JSON text; the error is the reader's own message.
[[nodiscard]] Result<Value> parse_json(std::string_view text);

// Writes compactly; text that is not valid UTF-8 is written with U+FFFD in its place.
[[nodiscard]] std::string dump_json(const Value& value);
[[nodiscard]] std::string dump_json(const OrderedValue& value);

// Parses a JSON array of records and notes, in `repeated`, the indexes of the records in
// which one of `fields` is given twice: a parsed object keeps only the later of two equal
// keys, so the repeat would otherwise pass unseen.
[[nodiscard]] Result<Value> parse_noting_repeats(std::string_view text,
                                                 std::initializer_list<std::string_view> fields,
                                                 std::vector<size_t>& repeated);

}  // namespace kv::json
