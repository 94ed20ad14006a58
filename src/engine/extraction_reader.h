// The reading of a memory extraction answer: the model's JSON (the ModelOutput, with one
// repair of an answer that the token limit cut off) turned into the ExtractedMemory that the
// store saves. Nothing the model wrote is trusted until the activity's own text bears it out:
// names and values must occur in that text, tasks and decisions must be made of its words,
// facts must quote it. What fails is dropped and counted in the memory's `dropped`; then the
// owners of tasks and facts are settled, tasks from sources that are not first-hand are kept
// only when they read as the user's commitments, and a missing title is filled.
//
// parse_extraction runs on the memory-engine thread. It keeps no state; the only shared value
// it reads is the display-name cache (user_note.h), under that cache's own lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "engine/extracted_tasks.h"
#include "engine/extraction_schema.h"
#include "json/finite.h"
#include "json/record.h"
#include "store/activities.h"
#include "store/facts.h"
#include "store/memory_save.h"

namespace kv::engine {

// The answer's tasks, read leniently: an array gives one task for each element that
// read_extracted_task accepts; any other value gives none.
struct LooseTasks {
    std::vector<ExtractedTask> items;
    bool operator==(const LooseTasks&) const = default;
};

// The answer's facts: each element an object (or array) of subject, attribute and value,
// required, with owner ("unknown") and stance ("stated") defaulted; null only where nothing
// else is accepted either.
struct ModelFacts {
    std::vector<store::NewFact> items;
    bool operator==(const ModelFacts&) const = default;
};

// The answer as the model writes it. Read from an object (keys matched exactly, unknown keys
// skipped, a key given twice refused) or from an array of the members in this order; every
// missing member takes its default, and a member of the wrong JSON kind fails the whole read.
struct ModelOutput {
    bool keep = false;
    std::string kind;
    std::string title;
    std::string summary;
    std::vector<std::string> people;
    std::vector<std::string> organizations;
    std::vector<std::string> dates;
    std::vector<std::string> numbers;
    std::vector<std::string> projects;
    LooseTasks tasks;
    std::vector<std::string> decisions;
    ModelFacts facts;
    json::Finite confidence;
    bool operator==(const ModelOutput&) const = default;
    static const json::Record<ModelOutput>& json_record();
};

// One whole answer text as a ModelOutput: white space around the value only, nesting at most
// 128 deep. The error is the reader's sentence with its line and column.
[[nodiscard]] Result<ModelOutput> read_model_output(std::string_view text);

// The lenient reading of `tasks`, from a parsed value.
[[nodiscard]] LooseTasks loose_task_list(const json::Value& value);

// Reads and checks the answer for the activity whose text was sent; `model` labels the memory.
// A text that does not read, even after close_json, is "model returned invalid JSON: {}" with
// the first read's error; so is a repaired answer whose kind, title and summary are all empty.
[[nodiscard]] Result<store::ExtractedMemory> parse_extraction(
    std::string_view answer, const store::ActivityForMemory& activity,
    std::string_view activity_text, std::string_view model);
// The same, with relative task dues counted from `now`.
[[nodiscard]] Result<store::ExtractedMemory> parse_extraction(
    std::string_view answer, const store::ActivityForMemory& activity,
    std::string_view activity_text, std::string_view model, int64_t now);

// The item check of task texts and decisions against the normalised source: an item is
// dropped and counted when its normalised form has no word of 4 or more characters, fewer than
// 70 % of those words occur in the source, it has fewer than 8 characters as written, or it
// looks like a question; an item normalising like one kept already is skipped uncounted; the
// rest are kept trimmed, and only the first 8 of them remain.
[[nodiscard]] KeptItems dedupe_extracted_items(std::vector<std::string> items,
                                               std::string_view source);

// True when the activity is a conversation with an AI assistant: the program is Claude,
// Gemini, ChatGPT or Perplexity (ASCII case ignored), or the address holds the host of one of
// eleven assistants' chat pages (case as written).
[[nodiscard]] bool is_ai_chat_host(std::string_view app_name,
                                   const std::optional<std::string>& url);

}  // namespace kv::engine
