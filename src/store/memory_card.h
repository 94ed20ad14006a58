// A memory card: one memory joined with the activity it was made from, in the form in which it
// is listed, searched, shown and exchanged; or a session card, standing for several memories
// of the same work that followed one another. Cards are read from the 27 columns of
// kCardColumns by card_from_row, merged into sessions by merge_sessions, and travel as JSON
// objects with 31 camelCase keys (also a stored format: recaps keep their sources as such).
//
// A card is a plain value that owns all its texts and lists; copying it copies everything, so
// it may be handed to another thread or kept in a cache. The row readers run under the Store
// lock, inside the card query that owns the row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/record.h"
#include "store/db.h"
#include "store/facts.h"

namespace kv::store {

struct MemoryCard {
    int64_t id = 0;  // on a session, its newest memory
    int64_t activity_id = 0;
    int64_t created_at = 0;
    std::string kind;
    std::string title;    // on a session, its longest member's
    std::string summary;  // on a session, its longest member's
    std::vector<std::string> people;
    std::vector<std::string> organizations;
    std::vector<std::string> dates;
    std::vector<std::string> numbers;
    std::vector<std::string> projects;
    std::vector<std::string> decisions;
    bool keep = false;
    double confidence = 0.0;
    int64_t dropped = 0;
    std::string model;
    std::optional<std::string> feedback;  // "keep", "ignore" or none
    std::string app_name;
    std::string window_title;
    std::optional<std::string> url;
    int64_t started_at = 0;  // on a session, the earliest start of its members
    int64_t ended_at = 0;    // on a session, its newest member's end
    std::string group_key;
    int64_t sessions = 1;
    int64_t total_ms = 0;
    std::vector<int64_t> ids;  // newest first
    bool pinned = false;
    std::optional<int64_t> edited_at;
    std::string visibility;
    std::string scope;
    std::vector<Fact> facts;

    bool operator==(const MemoryCard&) const = default;

    // The card as one compact JSON object with all 31 keys in field order; feedback, url and
    // editedAt are null when absent.
    [[nodiscard]] std::string to_json() const;

    static const json::Record<MemoryCard>& json_record();
};

// The 27 column expressions that every card query selects from
// "memories m JOIN activities a ON a.id = m.activity_id", joined by commas. The order is the
// contract with card_from_row: projects, decisions and pinned come after the activity's
// columns.
extern const std::string_view kCardColumns;

// A card from a row holding the card columns in order: sessions 1, totalMs 0, ids its own id,
// no facts. The first value that cannot be read is the error.
[[nodiscard]] Result<MemoryCard> card_from_row(const Statement& row);

// The list of texts in a list column. A value that is not text (NULL included) is the row's
// error; text that is not a JSON array of strings reads as the empty list, silently.
[[nodiscard]] Result<std::vector<std::string>> json_list_column(const Statement& row, int column);

// The strings of a JSON array of strings; the empty list for any other text.
[[nodiscard]] std::vector<std::string> string_list_from_json(std::string_view text);
// The compact JSON array text of a list ("[]" when empty).
[[nodiscard]] std::string string_list_to_json(const std::vector<std::string>& list);

// The gap between a session's start and an older card's end that still merges: 4 hours.
inline constexpr int64_t kSessionGapMs = 14'400'000;

// Merges cards, newest first, into session cards: a card joins the first session so far with
// the same group key (byte for byte) whose start is at most kSessionGapMs after the card's
// end and not before the card's start. The sessions come in the order of their newest
// members. Linear in the number of cards when they come newest first by start (as every card
// query gives them); cards in another order are compared with every session so far.
[[nodiscard]] std::vector<MemoryCard> merge_sessions(std::vector<MemoryCard> cards);

}  // namespace kv::store
