// The reader's error sentences and the descriptions of the values they name.
//
// Every refusal of the typed reader reads the same whatever the source: "invalid type: integer
// `5`, expected a string", "invalid value: integer `-1`, expected u64", "duplicate field `live`",
// "missing field `x`", "invalid length 14, expected fewer elements in array". The front end shows
// these sentences as they stand, so their wording is fixed. Stateless; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/value.h"

namespace kv::json {

// A JSON number as the reader found it: an integer keeps its exact value, anything written with
// a fraction or an exponent, or beyond the 64-bit ranges, is a floating point.
struct Number {
    enum class Type : uint8_t { Unsigned, Signed, Float };
    Type type = Type::Unsigned;
    uint64_t unsigned_value = 0;  // Unsigned
    int64_t signed_value = 0;     // Signed (negative, or zero)
    double float_value = 0.0;     // Float
};

// What a value looked like, for "invalid type: {}, expected {}".
[[nodiscard]] std::string describe_bool(bool value);  // boolean `true`
[[nodiscard]] std::string describe_number(
    const Number& number);  // integer `5`, floating point `7.0`
[[nodiscard]] std::string describe_string(std::string_view text);  // string "a\"b"
[[nodiscard]] std::string describe(const Value& value);            // any parsed value

[[nodiscard]] std::string invalid_type(std::string_view found, std::string_view expected);
[[nodiscard]] std::string invalid_value(std::string_view found, std::string_view expected);
[[nodiscard]] std::string invalid_length(size_t length, std::string_view expected);
[[nodiscard]] std::string duplicate_field(std::string_view key);
[[nodiscard]] std::string missing_field(std::string_view key);

// The parsed value's number, or nothing when it is not a number.
[[nodiscard]] bool number_of(const Value& value, Number& out);

}  // namespace kv::json
