// The checks an answer passes before it is shown: whether it says there is nothing, the
// clean-up of list answers, citations of sources that do not exist and markdown marks, the
// choice of the sources it cites, and the figures it states that no source holds.
//
// Pure text functions: no state, no failure (an empty answer gives an empty answer and no
// figures). Safe from any thread, no lock.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ask_records.h"

namespace kv::engine {

// True when the answer, trimmed of white space at both ends and lower-cased, begins with
// "nothing", "no " (with the blank), "none", "the sources do not", "your memories do not",
// "i don't have", "i do not have", "there is no" or "there's no" (ASCII apostrophes).
[[nodiscard]] bool is_refusal(std::string_view answer);

// The lines of a list answer that keeps_answer_line keeps (answer_lines.h), cut as
// base::cut_into_lines cuts them and joined with single line feeds.
[[nodiscard]] std::string drop_excluded_lines(std::string_view answer);

// The answer without each bracketed citation whose number (citation_number) is 0 or above
// `source_count`; brackets holding anything else stay, and so does a "[" never closed. Trimmed
// of white space at both ends.
[[nodiscard]] std::string drop_bad_citations(std::string_view answer, uint64_t source_count);

// The answer without every "**", every back-quote and every other "*", and each line (cut as
// drop_excluded_lines cuts) without its leading "- " repeats, then its leading "• " repeats;
// lines joined with single line feeds. Not trimmed.
[[nodiscard]] std::string strip_markdown(std::string_view answer);

// The distinct numbers the answer cites that lie in 1 .. source_count, ascending.
[[nodiscard]] std::set<uint64_t> cited_set(std::string_view answer, uint64_t source_count);

// Keeps, in place and in order, the sources whose number is in `cited`.
void retain_listed_ids(std::vector<AskSource>& sources, const std::set<uint64_t>& cited);

// The text without the characters , . ; : ( ) [ ] " ' at its two ends (a view into it).
[[nodiscard]] std::string_view trim_punctuation(std::string_view text);
// The same without touching square brackets.
[[nodiscard]] std::string_view trim_punctuation_no_brackets(std::string_view text);

// The text lower-cased with every comma, blank and no-break space removed: "12,500",
// "12 500" and "12500" are one figure.
[[nodiscard]] std::string normalise_separators(std::string_view text);

// The figures of the answer (words with two ASCII digits or more, with a unit word after them
// when one follows: "12 million", "15 March") that the sources' text holds in neither form,
// in order of first appearance, each normal form once; then the weekdays the answer names
// that the sources name neither whole nor by their first three letters, Monday first.
[[nodiscard]] std::vector<std::string> unsupported_figures(std::string_view answer,
                                                           std::string_view sources_text);

}  // namespace kv::engine
