// JSON helpers of the model runtime over nlohmann::json: looking up members without
// exceptions, parsing with the reader's own error message, compact writing, and the strict
// reading of the runtime's two small record files (each known member exactly once, unknown
// members skipped, counts as non-negative integers). Pure functions; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"

namespace kv::runtime {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// The member `key` of `value` when `value` is an object holding it, else null.
[[nodiscard]] const Json* member(const Json& value, std::string_view key);

// Follows a path of member names; null when any step is missing or not an object.
[[nodiscard]] const Json* path(const Json& value, std::initializer_list<std::string_view> keys);

// The text at a path when it is a JSON string.
[[nodiscard]] std::optional<std::string> string_at(const Json& value,
                                                   std::initializer_list<std::string_view> keys);

// The first element of the array member `key` when it is a non-empty array.
[[nodiscard]] const Json* first_element(const Json& value, std::string_view key);

// Parses one JSON text; the error is the reader's own message.
[[nodiscard]] Result<Json> parse_json(std::string_view text);

// Writes compactly; text that is not valid UTF-8 is written with U+FFFD in its place.
[[nodiscard]] std::string dump_json(const Json& value);
[[nodiscard]] std::string dump_json(const OrderedJson& value);

// Parses `text` and watches the records at container depth `record_depth` (1: the text is
// one object; 2: the objects of a top-level array) for a repeated member among `fields`,
// which nlohmann would otherwise merge without a word. Without `repeated_rows` a repeat fails
// the parse ("duplicate field `x`"); with it, the indexes of the records that hold a repeat
// are collected there and the parse goes on.
[[nodiscard]] Result<Json> parse_records(std::string_view text, int record_depth,
                                         std::initializer_list<std::string_view> fields,
                                         std::vector<size_t>* repeated_rows = nullptr);

// Field readers of a strict record: "missing field `x`" when absent, a type message when the
// value is of another kind. Fractions and negative numbers are not counts.
[[nodiscard]] Result<const Json*> required_field(const Json& object, std::string_view name);
[[nodiscard]] Result<uint64_t> read_count(const Json& value);
[[nodiscard]] Result<std::string> read_text(const Json& value);

}  // namespace kv::runtime
