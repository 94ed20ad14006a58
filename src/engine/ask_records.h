// The records by which Ask hands its answers on: a numbered source of an answer (AskSource) and
// the outcome of one request (AskResult, the payload of "ask-done"). The earlier exchanges of a
// conversation are AskTurn (engine/ask_turn.h). Plain values that own everything they hold:
// copy them to another thread or into a cache freely.
//
// A source list is also a stored format: the `sources` of an answer in the messages table and
// of a briefing in the recaps table are its JSON text.
//
// JSON of AskSource: an object with the six keys "n", "org", "card", "file", "task", "entity"
// always in this order, an absent payload as null. Read from an object in any key order, where
// "n" must be present (a whole number 0 .. 2^64-1 written without fraction or exponent), a
// payload missing or null is absent, a present one must read as its record, a key given twice
// is refused and an unknown key is passed over (and so dropped when written again); or from an
// array of exactly six values in that order. The first bad source fails a whole list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/record.h"
#include "store/knowledge_records.h"
#include "store/memory_card.h"

namespace kv::engine {

// One numbered source of an answer. The pipeline gives each exactly one payload, a whole copy
// of the record as it was found; a source read back keeps whatever payloads it holds.
struct AskSource {
    uint64_t n = 0;  // the citation number the answer uses as [n]
    std::optional<store::OrgMemory> org;
    std::optional<store::MemoryCard> card;
    std::optional<store::FileHit> file;
    std::optional<store::Task> task;
    std::optional<store::Entity> entity;
    bool operator==(const AskSource&) const = default;
    static const json::Record<AskSource>& json_record();
};

// The outcome of one Ask request.
// JSON: {"id", "answer", "sources", "error" (null when none), "followups", "unverified",
// "checked", "scopeFixed"}.
struct AskResult {
    uint64_t id = 0;
    std::string answer;  // empty when the request failed
    std::vector<AskSource> sources;
    std::optional<std::string> error;
    std::vector<std::string> followups;   // sent empty; suggestions come in "ask-followups"
    std::vector<std::string> unverified;  // figures of the answer that no source holds
    bool checked = false;                 // the figures check ran
    bool scope_fixed = false;             // the scope check rewrote the answer
    bool operator==(const AskResult&) const = default;
    static const json::Record<AskResult>& json_record();

    // A failed request: its error text, nothing else.
    [[nodiscard]] static AskResult failed(uint64_t id, std::string error);
};

// The compact JSON array text of a source list ("[]" when empty). Never fails.
[[nodiscard]] std::string sources_to_json(const std::vector<AskSource>& sources);
// A source list from its JSON text, or the reader's description of the first fault.
[[nodiscard]] Result<std::vector<AskSource>> sources_from_json(std::string_view text);

}  // namespace kv::engine
