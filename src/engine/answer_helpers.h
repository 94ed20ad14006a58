// Small readers of model answers and the line formats that several jobs build from their
// records: the sources an answer cites, one resolved item of a commitment check, whether a
// question names a known person, and the lines of the thought check, the briefs and the
// embedding jobs. (The filter of list answers is in answer_lines.h, the word lists of
// commitment matching in words.h.) Pure; safe from any thread, no lock.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace kv::engine {

// The numbers cited as "[n]", in order of appearance, repeats kept. Between the brackets,
// trimmed of white space, must stand an optional "+" and digits only, with a value that fits
// 64 bits without sign: "[ 7 ]" and "[+7]" give 7; "[1, 2]", "[1-3]", "[-2]", "[]" give nothing.
// After each "[" the search goes on just after it, so "[[3]]" gives 3.
[[nodiscard]] std::vector<uint64_t> cited_numbers(std::string_view answer);
// The number written between one pair of brackets, by the rule of cited_numbers; none when
// the text is no such number.
[[nodiscard]] std::optional<uint64_t> citation_number(std::string_view inside);

// One commitment that the model's check says was carried out.
struct TaskEvidence {
    uint64_t task = 0;     // never 0
    std::string evidence;  // trimmed, at most 200 characters
    bool operator==(const TaskEvidence&) const = default;
};

// Reads one item of the commitment check's answer: `task` a whole JSON number above 0
// (written without fraction or exponent), `evidence` a string that is not blank; none
// otherwise. The caller reads only the items whose `done` is true.
[[nodiscard]] std::optional<TaskEvidence> read_task_evidence(const json::Value& item);

// True when the entity is a person (kind exactly "person") whose lower-cased name occurs in
// the lower-cased question, as a plain substring ("ann" is found in "joanne's plan").
[[nodiscard]] bool is_named_person(std::string_view kind, std::string_view name,
                                   std::string_view lower_question);

// 'You said this twice: "…"' for the first two statements, each cut to 90 characters.
[[nodiscard]] std::vector<std::string> repeated_statement_lines(
    std::span<const std::string> statements);

// '- {subject} {attribute}: {value} (as of {local day}, from "{memory title}")'.
[[nodiscard]] std::string fact_line(std::string_view subject, std::string_view attribute,
                                    std::string_view value, int64_t as_of_ms,
                                    std::string_view memory_title);

// "search_document: " and the first 2,000 characters of the text: what the embedding server
// is given for an organisation record or a file chunk.
[[nodiscard]] std::string document_line(std::string_view text);

// "{name} ({label})": one person of the brief's "Gone quiet" line, `label` the time the person
// was last seen as the brief words it. The brief joins the items with ", ".
[[nodiscard]] std::string brief_item(std::string_view name, std::string_view label);

}  // namespace kv::engine
