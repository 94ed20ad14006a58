// Reading a command's arguments from its payload, and the sentences of every refusal.
#include "bridge/command_args.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"

namespace kv::bridge {
namespace {

// A record argument with two required members, as a list of past turns is read.
struct Turn {
    std::string question;
    std::string answer;
    static const json::Record<Turn>& json_record() {
        static const std::array fields{KV_JSON_FIELD(Turn, question), KV_JSON_FIELD(Turn, answer)};
        static const json::Record<Turn> record("Turn", fields);
        return record;
    }
};

// What the body receives, written as JSON, or the whole refusal.
template <class T>
std::function<std::string(const json::Value&)> as() {
    return [](const json::Value& payload) -> std::string {
        auto value = read_argument<T>(payload, "ask", "question");
        if (!value) return value.error();
        if constexpr (std::is_same_v<T, json::Value>)
            return "got " + value->dump();
        else if constexpr (std::is_same_v<T, double>)
            return "got " + json::to_text(*json::Finite::of(*value));
        else if constexpr (std::is_same_v<T, std::optional<double>>)
            return *value ? "got " + json::to_text(*json::Finite::of(**value)) : "got null";
        else
            return "got " + json::to_text(*value);
    };
}

constexpr std::string_view kPrefix = "invalid args `question` for command `ask`: ";

TEST(CommandArgs, EachKindAcceptsAndRefusesAsTheReaderSays) {
    struct Case {
        const char* kind;
        std::function<std::string(const json::Value&)> read;
        const char* payload;
        std::string expected;  // "got {json}", or the reason after the prefix
    };
    const std::string missing = "command ask missing required key question";
    const Case cases[] = {
        // Present, absent and null, required and optional.
        {"text", as<std::string>(), R"({"question": ""})", "got \"\""},
        {"text", as<std::string>(), R"({})", missing},
        {"text", as<std::string>(), R"({"question": null})",
         "invalid type: null, expected a string"},
        {"text", as<std::string>(), R"({"question": 5})",
         "invalid type: integer `5`, expected a string"},
        {"optional text", as<std::optional<std::string>>(), R"({})", "got null"},
        {"optional text", as<std::optional<std::string>>(), R"({"question": null})", "got null"},
        {"optional text", as<std::optional<std::string>>(), R"({"question": 5})",
         "invalid type: integer `5`, expected a string"},
        // Keys match exactly: another spelling is an absent key; other members are ignored.
        {"text", as<std::string>(), R"({"Question": "a", "question ": "b"})", missing},
        {"text", as<std::string>(), R"({"question": "a", "extra": [1, {"deep": null}]})",
         "got \"a\""},
        // A payload that is not an object has no members at all.
        {"text", as<std::string>(), R"(["question"])", missing},
        {"text", as<std::string>(), R"("question")", missing},
        {"optional text", as<std::optional<std::string>>(), R"(null)", "got null"},
        // Integers: no fraction, no conversion, and the type's range.
        {"i64", as<int64_t>(), R"({"question": 5})", "got 5"},
        {"i64", as<int64_t>(), R"({"question": 5.0})",
         "invalid type: floating point `5.0`, expected i64"},
        {"i64", as<int64_t>(), R"({"question": "5"})", "invalid type: string \"5\", expected i64"},
        {"i64", as<int64_t>(), R"({"question": -9223372036854775808})", "got -9223372036854775808"},
        {"i64", as<int64_t>(), R"({"question": 9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"optional i64", as<std::optional<int64_t>>(), R"({"question": 2.5})",
         "invalid type: floating point `2.5`, expected i64"},
        {"u32", as<uint32_t>(), R"({"question": 4294967295})", "got 4294967295"},
        {"u32", as<uint32_t>(), R"({"question": -1})", "invalid value: integer `-1`, expected u32"},
        {"u32", as<uint32_t>(), R"({"question": 4294967296})",
         "invalid value: integer `4294967296`, expected u32"},
        // Any JSON number for a floating-point argument, integers included.
        {"f64", as<double>(), R"({"question": 7})", "got 7.0"},
        {"f64", as<double>(), R"({"question": -0.25})", "got -0.25"},
        {"f64", as<double>(), R"({"question": true})",
         "invalid type: boolean `true`, expected f64"},
        {"optional f64", as<std::optional<double>>(), R"({"question": null})", "got null"},
        // Booleans are true and false only.
        {"boolean", as<bool>(), R"({"question": false})", "got false"},
        {"boolean", as<bool>(), R"({"question": "true"})",
         "invalid type: string \"true\", expected a boolean"},
        {"boolean", as<bool>(), R"({"question": 1})",
         "invalid type: integer `1`, expected a boolean"},
        // Lists fail at their first bad element.
        {"list of text", as<std::vector<std::string>>(), R"({"question": []})", "got []"},
        {"list of text", as<std::vector<std::string>>(), R"({"question": ["a", 1, null]})",
         "invalid type: integer `1`, expected a string"},
        {"list of text", as<std::vector<std::string>>(), R"({"question": "a"})",
         "invalid type: string \"a\", expected a sequence"},
        {"list of i64", as<std::vector<int64_t>>(), R"({"question": [1, 2.5]})",
         "invalid type: floating point `2.5`, expected i64"},
        // Records by their own reader.
        {"optional list of Turn", as<std::optional<std::vector<Turn>>>(),
         R"({"question": [{"question": "q", "answer": "a", "other": 1}]})",
         R"(got [{"question":"q","answer":"a"}])"},
        {"optional list of Turn", as<std::optional<std::vector<Turn>>>(),
         R"({"question": [{"question": "q"}]})", "missing field `answer`"},
        {"optional list of Turn", as<std::optional<std::vector<Turn>>>(),
         R"({"question": [{"question": "q", "answer": 3}]})",
         "invalid type: integer `3`, expected a string"},
        // Any JSON value: passed on as it is, null too; only an absent key is refused.
        {"any", as<json::Value>(), R"({"question": null})", "got null"},
        {"any", as<json::Value>(), R"({"question": {"b": [1, "x"]}})", R"(got {"b":[1,"x"]})"},
        {"any", as<json::Value>(), R"({})", missing},
    };
    for (const auto& c : cases) {
        std::string got = c.read(json::Value::parse(c.payload));
        std::string want =
            c.expected.starts_with("got ") ? c.expected : std::string(kPrefix) + c.expected;
        EXPECT_EQ(got, want) << c.kind << " " << c.payload;
    }
}

TEST(CommandArgs, ABytesPayloadRefusesEveryKeyOptionalOnesToo) {
    const json::Value bytes = json::Value::binary({1, 2, 3});
    const std::string expected =
        "invalid args `question` for command `ask`: command ask expected a value for key "
        "question but the IPC call used a bytes payload";
    EXPECT_EQ(as<std::string>()(bytes), expected);
    EXPECT_EQ(as<std::optional<std::string>>()(bytes), expected);
}

}  // namespace
}  // namespace kv::bridge
