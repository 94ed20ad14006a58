// Helpers for tables of reading cases: the outcome of a reading as one comparable text.
#pragma once

#include <regex>
#include <string>

#include "lib/result.h"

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

}  // namespace kv::testing
