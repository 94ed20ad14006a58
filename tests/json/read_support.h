// Helpers for tables of reading cases: each case is read both as JSON text (the stored form)
// and as the value parsed from that text (a command's argument).
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/record.h"

namespace kv::testing {

// A refusal from JSON text without its " at line {} column {}" ending; a refusal that lacks
// the ending is marked, since every text-form refusal must carry one.
inline std::string text_sentence(const std::string& error) {
    static const std::regex place(R"( at line \d+ column \d+$)");
    std::smatch match;
    if (!std::regex_search(error, match, place)) return error + " [without its place]";
    return error.substr(0, static_cast<size_t>(match.position()));
}

// "ok", or the sentence of a text-form refusal.
template <class T>
std::string text_outcome(const Result<T>& result) {
    return result ? "ok" : text_sentence(result.error());
}

// "ok", or the sentence of a parsed-value refusal (which has no place).
template <class T>
std::string value_outcome(const Result<T>& result) {
    return result ? "ok" : result.error();
}

// `text` read as T both ways gives `expected`.
template <class T>
void expect_read_both_ways(std::string_view text, const T& expected) {
    auto from_text = json::from_text<T>(text);
    ASSERT_TRUE(from_text) << text << ": " << from_text.error();
    EXPECT_EQ(*from_text, expected) << text;
    auto from_value = json::from_value<T>(json::Value::parse(text));
    ASSERT_TRUE(from_value) << text << ": " << from_value.error();
    EXPECT_EQ(*from_value, expected) << text;
}

// `text` read as T gives the sentence `as_text` from the text and `as_value` from its parsed
// value ("ok" for none; "(not JSON)" when the text does not parse at all).
template <class T>
void expect_outcomes(std::string_view text, std::string_view as_text, std::string_view as_value) {
    EXPECT_EQ(text_outcome(json::from_text<T>(text)), as_text) << text;
    json::Value parsed = json::Value::parse(text, nullptr, false);
    EXPECT_EQ(parsed.is_discarded() ? "(not JSON)" : value_outcome(json::from_value<T>(parsed)),
              as_value)
        << text;
}

}  // namespace kv::testing
