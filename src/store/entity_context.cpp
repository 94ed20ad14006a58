// What answers learn about the people and things a question names: the question widened with
// the full names its first names and aliases stand for, and the context text of one entity.
#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "base/unicode.h"
#include "store/columns.h"
#include "store/knowledge_records.h"
#include "store/memory_card.h"
#include "store/store.h"
#include "store/time_bound.h"
#include "store/words.h"

namespace kv::store {
namespace {

std::string_view kind_label(std::string_view kind) {
    if (kind == "person") return "Person";
    if (kind == "org") return "Organisation";
    return "Project";
}

// Whether a person's normal form may begin with `word` and a blank: a range over the index of
// (kind, normalized), where the first-name statement reads every person. Normal forms are lower
// case (normalize_name), as `word` is, so the range finds every row that the statement's LIKE
// would; a word holding one of LIKE's wildcards is left to the statement.
Result<bool> may_be_first_name(Connection& db, std::optional<Statement>& range,
                               const std::string& word) {
    if (word.find_first_of("%_") != std::string::npos) return true;
    if (!range) {
        range =
            KV_TRY(db.prepare("SELECT 1 FROM entities WHERE kind = 'person' AND normalized >= "
                              "?1 AND normalized < ?2 LIMIT 1"));
    }
    range->reset();
    range->bind_all(word + ' ', word + '!');  // '!' is the byte after ' '
    const bool found = KV_TRY(range->step());
    range->reset();
    return found;
}

}  // namespace

Result<std::string> EntityStore::resolve_person_name(std::string_view question) {
    const std::string lower_question = base::to_lower(question);
    std::optional<Statement> first_name;  // prepared for the first word that needs it
    std::optional<Statement> first_name_range;
    std::vector<std::string> names;
    // The words as a search takes them: each once (as lower-cased), at most kMostQueryTerms of
    // them, and every statement under the search's time bound, so that a question of a million
    // words holds the Store lock no longer than a search of it would.
    std::vector<std::string> seen;
    const TimeBound bound(db_);
    for (std::string_view word : word_pieces(question)) {
        if (base::char_count(word) < 3) continue;
        std::string lower = base::to_lower(word);
        if (std::ranges::find(seen, lower) != seen.end()) continue;
        if (seen.size() == kMostQueryTerms) break;
        seen.push_back(std::move(lower));
        std::optional<std::string> candidate;
        if (std::optional<Entity> aliased = KV_TRY(entity_by_alias(word))) {
            candidate = aliased->name;
        } else if (KV_TRY(may_be_first_name(db_, first_name_range, seen.back()))) {
            if (!first_name) {
                first_name =
                    KV_TRY(db_.prepare("SELECT name FROM entities WHERE kind = 'person' AND "
                                       "mentions >= 2 AND normalized LIKE ?1 || ' %' "
                                       "AND normalized != ?1 ORDER BY mentions DESC LIMIT 2"));
            }
            first_name->reset();
            first_name->bind(1, seen.back());
            const std::vector<std::string> people = KV_TRY(read_rows<std::string>(
                *first_name, [](const Statement& row) { return read_text(row, 0); }));
            // A first name that two people share stands for neither.
            if (people.size() == 1) candidate = people.front();
        }
        if (!candidate || lower_question.find(base::to_lower(*candidate)) != std::string::npos)
            continue;
        if (std::ranges::find(names, *candidate) == names.end())
            names.push_back(std::move(*candidate));
    }
    if (names.empty()) return std::string(question);
    return fmt::format("{} {}", question, fmt::join(names, " "));
}

Result<std::string> EntityStore::entity_context(int64_t entity_id, uint32_t recent) {
    Statement select = KV_TRY(db_.prepare(
        "SELECT kind, name, mentions, first_seen, last_seen FROM entities WHERE id = ?1"));
    select.bind(1, entity_id);
    KV_TRY(first_row(select));
    const std::string kind = KV_TRY(read_text(select, 0));
    const std::string name = KV_TRY(read_text(select, 1));
    const int64_t mentions = KV_TRY(read_int64(select, 2));

    Statement companions =
        KV_TRY(db_.prepare("SELECT e.name, COUNT(*) c FROM memory_entities a JOIN memory_entities "
                           "b ON a.memory_id = b.memory_id AND "
                           "b.entity_id != a.entity_id\n"
                           "             JOIN entities e ON e.id = b.entity_id WHERE a.entity_id = "
                           "?1 GROUP BY b.entity_id ORDER BY c DESC "
                           "LIMIT 6"));
    companions.bind(1, entity_id);
    std::vector<std::string> appears_with;
    while (KV_TRY(companions.step())) {
        const std::string other = KV_TRY(read_text(companions, 0));
        const int64_t count = KV_TRY(read_int64(companions, 1));
        appears_with.push_back(fmt::format("{} ({}\u00D7)", other, count));
    }

    std::string text =
        fmt::format("{}: {} \u00B7 mentioned {} times\nAppears with: {}\nRecent:\n",
                    kind_label(kind), name, mentions,
                    appears_with.empty() ? std::string("\u2014")
                                         : fmt::format("{}", fmt::join(appears_with, ", ")));
    for (const MemoryCard& card : KV_TRY(self().entity_cards(entity_id, recent))) {
        text += fmt::format("- {} \u2014 {}\n", card.title, card.summary);
    }
    return text;
}

}  // namespace kv::store
