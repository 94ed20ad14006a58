// The strict typed reader: kinds, records, syntax, positions and deep documents, from JSON text
// and from parsed values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"

namespace kv::json {
namespace {

// A record without defaults, as a command's arguments are: every member must be given except
// the optional one.
struct Probe {
    std::string name;
    uint32_t count = 0;
    std::optional<int64_t> since;

    static const Record<Probe>& json_record() {
        static const std::array fields{KV_JSON_FIELD(Probe, name), KV_JSON_FIELD(Probe, count),
                                       KV_JSON_FIELD(Probe, since)};
        static const Record<Probe> record("Probe", fields);
        return record;
    }
};

using Weights = std::map<std::string, Finite>;

// The error of reading `text` as T, or "ok".
template <class T>
std::string text_error(std::string_view text) {
    auto r = from_text<T>(text);
    return r ? "ok" : r.error();
}

template <class T>
std::string value_error(const Value& value) {
    auto r = from_value<T>(value);
    return r ? "ok" : r.error();
}

struct KindCase {
    const char* text;
    const char* expected;  // the sentence, or "ok"
};

TEST(JsonReader, IntegerKindsKeepTheirRangesAndRefuseFloatingPoints) {
    const KindCase u64_cases[] = {
        {"0", "ok"},
        {"18446744073709551615", "ok"},
        {"-1", "invalid value: integer `-1`, expected u64 at line 1 column 2"},
        {"7.0", "invalid type: floating point `7.0`, expected u64 at line 1 column 3"},
        {"7e0", "invalid type: floating point `7.0`, expected u64 at line 1 column 3"},
        {"18446744073709551616",
         "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 20"},
        {"\"7\"", "invalid type: string \"7\", expected u64 at line 1 column 3"},
        {"null", "invalid type: null, expected u64 at line 1 column 4"},
        {"true", "invalid type: boolean `true`, expected u64 at line 1 column 4"},
        {"[7]", "invalid type: sequence, expected u64 at line 1 column 0"},
        {"{}", "invalid type: map, expected u64 at line 1 column 0"},
    };
    for (const auto& c : u64_cases) EXPECT_EQ(text_error<uint64_t>(c.text), c.expected) << c.text;

    const KindCase u32_cases[] = {
        {"4294967295", "ok"},
        {"4294967296", "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
        {"-5", "invalid value: integer `-5`, expected u32 at line 1 column 2"},
    };
    for (const auto& c : u32_cases) EXPECT_EQ(text_error<uint32_t>(c.text), c.expected) << c.text;

    const KindCase i64_cases[] = {
        {"-9223372036854775808", "ok"},
        {"9223372036854775807", "ok"},
        {"9223372036854775808",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
        {"-9223372036854775809",
         "invalid type: floating point `-9.223372036854776e18`, expected i64 at line 1 column 20"},
        {"1e2", "invalid type: floating point `100.0`, expected i64 at line 1 column 3"},
    };
    for (const auto& c : i64_cases) EXPECT_EQ(text_error<int64_t>(c.text), c.expected) << c.text;

    EXPECT_EQ(*from_text<int64_t>("-9223372036854775808"), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(*from_text<uint64_t>("18446744073709551615"), std::numeric_limits<uint64_t>::max());
}

TEST(JsonReader, OtherKindsAreStrict) {
    const KindCase bool_cases[] = {
        {"1", "invalid type: integer `1`, expected a boolean at line 1 column 1"},
        {"\"true\"", "invalid type: string \"true\", expected a boolean at line 1 column 6"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"ture", "expected ident at line 1 column 2"},
    };
    for (const auto& c : bool_cases) EXPECT_EQ(text_error<bool>(c.text), c.expected) << c.text;

    EXPECT_EQ(text_error<std::string>("5"),
              "invalid type: integer `5`, expected a string at line 1 column 1");
    EXPECT_EQ(text_error<std::vector<std::string>>("null"),
              "invalid type: null, expected a sequence at line 1 column 4");
    EXPECT_EQ(text_error<std::vector<std::string>>("[\"a\", 2]"),
              "invalid type: integer `2`, expected a string at line 1 column 7");
    EXPECT_EQ(text_error<Weights>("[]"),
              "invalid type: sequence, expected a map at line 1 column 0");
    EXPECT_EQ(text_error<Weights>("{\"a\": \"1\"}"),
              "invalid type: string \"1\", expected f64 at line 1 column 9");
    EXPECT_EQ(text_error<Finite>("1e400"), "number out of range at line 1 column 5");

    // Integers are f64 too; an underflow is zero; a repeated map key keeps the later value.
    EXPECT_EQ(from_text<Finite>("-3")->value(), -3.0);
    EXPECT_EQ(from_text<Finite>("1e-400")->value(), 0.0);
    auto weights = from_text<Weights>(R"({"a": 1, "a": 2.5})");
    ASSERT_TRUE(weights);
    EXPECT_EQ(weights->size(), 1u);
    EXPECT_EQ(weights->at("a").value(), 2.5);

    // Only null is none.
    EXPECT_EQ(*from_text<std::optional<int64_t>>(" null "), std::nullopt);
    EXPECT_EQ(*from_text<std::optional<int64_t>>("-4"), std::optional<int64_t>(-4));
    EXPECT_EQ(text_error<std::optional<int64_t>>("\"\""),
              "invalid type: string \"\", expected i64 at line 1 column 2");
}

TEST(JsonReader, StringsDecodeEscapesAndRefuseMalformedText) {
    EXPECT_EQ(*from_text<std::string>(R"("a\"b\\c\/\b\f\n\r\t\u00e9\ud83d\ude00")"),
              "a\"b\\c/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(*from_text<std::string>("\"\\u0000x\""), std::string("\0x", 2));
    EXPECT_EQ(*from_text<std::string>("\"caf\xC3\xA9 \xE6\x97\xA5\""), "caf\xC3\xA9 \xE6\x97\xA5");

    const KindCase cases[] = {
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"\"a\tb\"",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
        {"\"\\ud83d\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\ud83d\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\\ude00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\xC3\"", "invalid unicode code point at line 1 column 2"},
        {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},  // a raw surrogate
        {"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 2"},      // overlong
    };
    for (const auto& c : cases) EXPECT_EQ(text_error<std::string>(c.text), c.expected) << c.text;

    // A refused string is named with its quotes, backslashes and control characters escaped.
    EXPECT_EQ(text_error<uint64_t>(R"("a\"b\\c\n\u0001")"),
              "invalid type: string \"a\\\"b\\\\c\\n\\u{1}\", expected u64 at line 1 column 17");
}

TEST(JsonReader, RecordsWithoutDefaultsNeedEveryMember) {
    auto full = from_text<Probe>(R"({"since": -2, "count": 3, "name": "a"})");
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->name, "a");
    EXPECT_EQ(full->count, 3u);
    EXPECT_EQ(full->since, -2);

    const KindCase cases[] = {
        {R"({"name": "a", "count": 1})", "ok"},  // an optional member may be missing
        {R"({"count": 1})", "missing field `name` at line 1 column 12"},
        {R"({"name": "a"})", "missing field `count` at line 1 column 13"},
        {R"({"name": "a", "name": "b", "count": 1})", "duplicate field `name` at line 1 column 20"},
        {R"(["a", 1, null])", "ok"},
        {R"(["a", 1])",
         "invalid length 2, expected struct Probe with 3 elements at line 1 column 7"},
        {R"([])", "invalid length 0, expected struct Probe with 3 elements at line 1 column 1"},
        {R"(["a", 1, null, 4])", "trailing characters at line 1 column 16"},
        {R"(["a", 1, null,])", "trailing comma at line 1 column 15"},
        {R"("a")", "invalid type: string \"a\", expected struct Probe at line 1 column 3"},
        {R"({"name": "a", "count": 1.5})",
         "invalid type: floating point `1.5`, expected u32 at line 1 column 26"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_error<Probe>(c.text), c.expected) << c.text;

    // The same rules for a parsed value, without positions.
    EXPECT_EQ(value_error<Probe>(Value::parse(R"({"count": 1})")), "missing field `name`");
    EXPECT_EQ(value_error<Probe>(Value::parse(R"(["a", 1])")),
              "invalid length 2, expected struct Probe with 3 elements");
    EXPECT_EQ(value_error<Probe>(Value::parse(R"(["a", 1, null, 4])")),
              "invalid length 4, expected fewer elements in array");
    EXPECT_EQ(value_error<Probe>(Value("a")), "invalid type: string \"a\", expected struct Probe");
}

TEST(JsonReader, ParsedValuesKeepTheirJsonKinds) {
    struct ValueCase {
        Value value;
        const char* expected;
    };
    const ValueCase u64_cases[] = {
        {Value::parse("7"), "ok"},
        {Value(7), "ok"},
        {Value::parse("7.0"), "invalid type: floating point `7.0`, expected u64"},
        {Value::parse("7e0"), "invalid type: floating point `7.0`, expected u64"},
        {Value::parse("-1"), "invalid value: integer `-1`, expected u64"},
        {Value::parse("18446744073709551616"),
         "invalid type: floating point `1.8446744073709552e19`, expected u64"},
        {Value("7"), "invalid type: string \"7\", expected u64"},
        {Value(), "invalid type: null, expected u64"},
        {Value(false), "invalid type: boolean `false`, expected u64"},
        {Value::array(), "invalid type: sequence, expected u64"},
        {Value::object(), "invalid type: map, expected u64"},
    };
    for (const auto& c : u64_cases)
        EXPECT_EQ(value_error<uint64_t>(c.value), c.expected) << c.value;

    EXPECT_EQ(value_error<uint32_t>(Value::parse("4294967296")),
              "invalid value: integer `4294967296`, expected u32");
    EXPECT_EQ(value_error<int64_t>(Value::parse("9223372036854775808")),
              "invalid value: integer `9223372036854775808`, expected i64");
    EXPECT_EQ(*from_value<int64_t>(Value::parse("-9223372036854775808")),
              std::numeric_limits<int64_t>::min());
    EXPECT_EQ(from_value<Finite>(Value::parse("5"))->value(), 5.0);
    // Built in code, a value can hold what JSON text cannot spell.
    EXPECT_EQ(value_error<Finite>(Value(std::numeric_limits<double>::infinity())),
              "invalid value: floating point `inf`, expected f64");
    EXPECT_EQ(value_error<Finite>(Value(std::nan(""))),
              "invalid value: floating point `NaN`, expected f64");
}

TEST(JsonReader, SyntaxFaultsAreNamedWithTheirPlace) {
    const KindCase cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {" \n\t", "EOF while parsing a value at line 2 column 1"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {R"({"name")", "EOF while parsing an object at line 1 column 7"},
        {R"({"name" "a"})", "expected `:` at line 1 column 9"},
        {R"({"name": "a" "count": 1})", "expected `,` or `}` at line 1 column 14"},
        {R"({name: "a"})", "key must be a string at line 1 column 2"},
        {R"({"name": "a",})", "trailing comma at line 1 column 14"},
        {R"({"name": "a", "count": 1, "since": null} x)",
         "trailing characters at line 1 column 42"},
        {R"({"other": tru})", "expected ident at line 1 column 14"},
        {R"({"other": [1,]})", "trailing comma at line 1 column 14"},
        {R"({"other": [1 2]})", "expected `,` or `]` at line 1 column 14"},
        {R"({"other": {"a" 1}})", "expected `:` at line 1 column 16"},
        {R"({"other": @})", "expected value at line 1 column 11"},
        {R"({"other": NaN})", "expected value at line 1 column 11"},
        {R"({"other": 01})", "invalid number at line 1 column 12"},
        {R"({"other": 1.})", "invalid number at line 1 column 13"},
        {R"({"other": -})", "invalid number at line 1 column 12"},
        {R"({"other": 1e+})", "invalid number at line 1 column 14"},
        {R"({"other": 1e999})", "number out of range at line 1 column 15"},
        {"{\"other\": [\n1,\n2", "EOF while parsing a list at line 3 column 1"},
        {"/* no comments */ {}", "expected value at line 1 column 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_error<Probe>(c.text), c.expected) << c.text;
}

TEST(JsonReader, SkipsUnknownValuesOfAnyDepthWithoutRecursion) {
    constexpr size_t kDepth = 100'000;
    std::string arrays = R"({"name": "a", "count": 1, "deep": )" + std::string(kDepth, '[') +
                         std::string(kDepth, ']') + "}";
    std::string objects = R"({"name": "a", "count": 1, "deep": )";
    for (size_t i = 0; i < kDepth; ++i) objects += R"({"k": )";
    objects += "[true, null, -1.5e3, \"s\"]";
    objects += std::string(kDepth, '}') + "}";

    EXPECT_EQ(text_error<Probe>(arrays), "ok");
    EXPECT_EQ(text_error<Probe>(objects), "ok");
    // Skipped values must still be well-formed.
    std::string unclosed = R"({"name": "a", "count": 1, "deep": )" + std::string(kDepth, '[') +
                           std::string(kDepth - 1, ']') + "}";
    EXPECT_EQ(text_error<Probe>(unclosed),
              fmt::format("expected `,` or `]` at line 1 column {}", unclosed.size()));

    // A parsed value drops unknown keys without looking at them.
    Value parsed = Value::parse(objects);
    EXPECT_EQ(value_error<Probe>(parsed), "ok");
}

TEST(JsonReader, KeysMatchByteForByteAfterEscapes) {
    auto escaped = from_text<Probe>(R"({"n\u0061me": "a", "count": 1})");
    ASSERT_TRUE(escaped) << escaped.error();
    EXPECT_EQ(escaped->name, "a");
    // A key that differs only in case is unknown, so the member is missing.
    EXPECT_EQ(text_error<Probe>(R"({"Name": "a", "count": 1})"),
              "missing field `name` at line 1 column 25");
    // Unknown keys may repeat.
    EXPECT_EQ(text_error<Probe>(R"({"x": 1, "x": 2, "name": "a", "count": 1})"), "ok");
}

TEST(JsonReader, FiniteRefusesWhatJsonCannotSpell) {
    EXPECT_EQ(Finite::of(std::nan("")).error(), "not a finite number: NaN");
    EXPECT_EQ(Finite::of(-std::numeric_limits<double>::infinity()).error(),
              "not a finite number: -inf");
    EXPECT_EQ(Finite::of(-0.5)->value(), -0.5);
    constexpr Finite constant = 2.5;
    EXPECT_EQ(constant.value(), 2.5);
}

}  // namespace
}  // namespace kv::json
