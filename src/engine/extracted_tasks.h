// The fixed word rules by which the tasks, decisions and facts that a model extracts are
// cleaned: what reads as a personal commitment, as a question or form prompt, as a first-hand
// source, as a line that is not a task of its own; which facts the captured text bears out, and
// whose a fact is. Used by the reading of extraction answers, the tidy of open tasks and the
// organisation push.
//
// Pure functions of their arguments: no store, no model, no state. Safe from any thread.
// Comparisons with the word lists are made on lower-cased text (full Unicode lower-casing) and
// are exact; "trimmed" means Unicode white space removed at both ends.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "store/commitment_phrase.h"
#include "store/facts.h"

namespace kv::engine {

// One task as the model wrote it (owner and due may be empty).
struct ExtractedTask {
    std::string text;
    std::string owner;
    std::string due;
    bool operator==(const ExtractedTask&) const = default;
};

// One entry of the answer's "tasks" list. A JSON string is a task whose text is the string
// as written; an object gives the trimmed strings "text", "owner" and "due" (a missing member
// or one that is not a string counts as empty) and nothing when its text is empty; any other
// value gives nothing.
[[nodiscard]] std::optional<ExtractedTask> read_extracted_task(const json::Value& entry);

// True when the trimmed text ends with "?", has more than 140 characters, or opens (lower-
// cased) with a question or a form's instruction ("why ", "do you", "enter your", ...).
[[nodiscard]] bool looks_like_question(std::string_view text);

// True when the kind, lower-cased and not trimmed, is "chat", "note", "email", "meeting",
// "document" or "voice note". "ai-chat" is not first-hand.
[[nodiscard]] bool is_first_hand_kind(std::string_view kind);

// The text without the characters at either end that are neither letters nor digits.
[[nodiscard]] std::string_view trim_non_alphanumeric(std::string_view text);

// True when an extracted task line is not a task of its own and is dropped: it is empty,
// states or repeats a decision ("Decided to move the launch"), describes a state ("The budget
// is approved") or is too short; a commitment phrase, a line that opens with an action verb
// or one that names an obligation ("... pending", "... by the deadline") stays.
[[nodiscard]] bool is_not_a_task(std::string_view text, std::span<const std::string> decisions);

// The facts that the (normalised) source text bears out, in their input order, and how many
// were not. A fact is grounded when its normalised value has 1 to 80 characters and occurs in
// the source, at least 70 % of the words of 3 or more characters of its normalised subject
// occur there (and it has one), and its trimmed attribute has 1 to 40 characters. A grounded
// fact with the fact key of one kept earlier is dropped without being counted. A kept fact
// has subject and value trimmed, attribute trimmed and lower-cased, the owner "mine" or
// "theirs" when written exactly so (else "unknown"), the stance "asked", "agreed" or
// "proposed" when written exactly so (else "stated").
struct GroundedFacts {
    std::vector<store::NewFact> kept;
    uint64_t dropped = 0;
};
[[nodiscard]] GroundedFacts ground_facts(std::vector<store::NewFact> facts,
                                         std::string_view source);

// The owner of a kept fact: "mine" and "theirs" stay; otherwise "mine" when the trimmed,
// lower-cased subject is "me" or opens with "my " or "i ", or holds the user's trimmed name
// lower-cased (a name of at least 2 characters); otherwise "unknown".
[[nodiscard]] std::string fact_owner(std::string_view owner, std::string_view subject,
                                     const std::optional<std::string>& user_name);

}  // namespace kv::engine
