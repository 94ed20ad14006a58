// The template language of connector files and the walks over the JSON that a connector
// fetched: placeholders "{{name}}" filled from the run's globals or from an item's members,
// dotted paths, the item list of an answer, the text of a value and its "key: value" lines.
//
// JSON objects are walked in ascending byte order of their keys (json::Value keeps them so).
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace kv::connectors {

// secret, since, since_iso, since_date, today, yesterday
using Globals = std::map<std::string, std::string, std::less<>>;

// The globals of one run: the secret (empty when none), `since` in decimal, its UTC time
// 'YYYY-MM-DDTHH:MM:SSZ' and its local day (both empty when `since` is below 1), and the local
// days of `now_ms` and of a day before it.
[[nodiscard]] Globals make_globals(const std::optional<std::string>& secret, int64_t since,
                                   int64_t now_ms);

// Each "{{name}}" (the name trimmed) becomes the global of that name, else the text of the
// item's member at that dotted path (nothing when missing). A "{{" without a closing "}}"
// and the rest after it stay as written; inserted text is not scanned again.
[[nodiscard]] std::string render(std::string_view text, const json::Value& item,
                                 const Globals& globals);

// The same shape with every string (at any depth; not the keys) rendered without an item.
[[nodiscard]] json::Value render_value(const json::Value& value, const Globals& globals);

// The value at a dotted path: object members by key, array elements by a decimal index
// ("rows.0.name"; "[0]" is no index); null when the path leads nowhere.
[[nodiscard]] json::Value lookup_path(const json::Value& value, std::string_view path);

// The items of an answer by an items path: "$" (or empty) gives an array's elements or the
// value itself, "$.rows" an array member's elements, "$.data[*]" spreads every array found.
[[nodiscard]] std::vector<json::Value> select_items(const json::Value& value,
                                                    std::string_view path);

// Null gives "", booleans and numbers as JSON writes them, a string as it is, an array or
// object its flattened lines joined with "\n".
[[nodiscard]] std::string value_text(const json::Value& value);

// Appends 'path: value' lines: objects by key ("a.b"), arrays of containers by index ("[0]",
// the first 50 only), other arrays as one line of their texts joined with ", ".
void flatten_lines(const json::Value& value, const std::string& prefix,
                   std::vector<std::string>& lines);
[[nodiscard]] std::string key_value_lines(const json::Value& value);

// An item's time: whole numbers up to 100,000,000,000 are seconds, larger ones milliseconds;
// a ten-character date is midnight UTC; else an ISO-8601 date-time (an offset applied).
[[nodiscard]] std::optional<int64_t> parse_item_time(std::string_view text);

}  // namespace kv::connectors
