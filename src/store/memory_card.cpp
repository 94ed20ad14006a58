#include "store/memory_card.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "store/columns.h"
#include "store/finite_field.h"

namespace kv::store {

const std::string_view kCardColumns =
    "m.id, m.activity_id, m.created_at, m.kind, m.title, m.summary, m.people, m.organizations, "
    "m.dates, m.numbers, m.keep, m.confidence, m.dropped, m.model, m.feedback, a.app_name, "
    "a.window_title, a.url, a.started_at, a.ended_at, m.group_key, m.projects, m.decisions, "
    "m.pinned, m.edited_at, m.visibility, a.scope";

namespace {

bool equal_ascii_fold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto fold = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

void append_new_items(std::vector<std::string>& into, const std::vector<std::string>& from) {
    for (const std::string& item : from) {
        bool held = false;
        for (const std::string& have : into) {
            if (equal_ascii_fold(have, item)) {
                held = true;
                break;
            }
        }
        if (!held) into.push_back(item);
    }
}

}  // namespace

const json::Record<MemoryCard>& MemoryCard::json_record() {
    using C = MemoryCard;
    static const std::array fields{
        json::field<&C::id>("id"),
        json::field<&C::activity_id>("activityId"),
        json::field<&C::created_at>("createdAt"),
        json::field<&C::kind>("kind"),
        json::field<&C::title>("title"),
        json::field<&C::summary>("summary"),
        json::field<&C::people>("people"),
        json::field<&C::organizations>("organizations"),
        json::field<&C::dates>("dates"),
        json::field<&C::numbers>("numbers"),
        json::field<&C::projects>("projects"),
        json::field<&C::decisions>("decisions"),
        json::field<&C::keep>("keep"),
        finite_or_null_field<&C::confidence>("confidence"),  // a stored REAL may be infinite
        json::field<&C::dropped>("dropped"),
        json::field<&C::model>("model"),
        json::field<&C::feedback>("feedback"),
        json::field<&C::app_name>("appName"),
        json::field<&C::window_title>("windowTitle"),
        json::field<&C::url>("url"),
        json::field<&C::started_at>("startedAt"),
        json::field<&C::ended_at>("endedAt"),
        json::field<&C::group_key>("groupKey"),
        json::field<&C::sessions>("sessions"),
        json::field<&C::total_ms>("totalMs"),
        json::field<&C::ids>("ids"),
        json::field<&C::pinned>("pinned"),
        json::field<&C::edited_at>("editedAt"),
        json::field<&C::visibility>("visibility"),
        json::field<&C::scope>("scope"),
        json::field<&C::facts>("facts"),
    };
    static_assert(fields.size() == 31);
    static const json::Record<MemoryCard> record("MemoryCard", fields);
    return record;
}

std::string MemoryCard::to_json() const {
    return json::to_text(*this);
}

std::vector<std::string> string_list_from_json(std::string_view text) {
    auto list = json::from_text<std::vector<std::string>>(text);
    return list ? std::move(*list) : std::vector<std::string>{};
}

std::string string_list_to_json(const std::vector<std::string>& list) {
    return json::to_text(list);
}

Result<std::vector<std::string>> json_list_column(const Statement& row, int column) {
    return string_list_from_json(KV_TRY(read_text(row, column)));
}

Result<MemoryCard> card_from_row(const Statement& row) {
    MemoryCard card;
    card.id = KV_TRY(read_int64(row, 0));
    card.activity_id = KV_TRY(read_int64(row, 1));
    card.created_at = KV_TRY(read_int64(row, 2));
    card.kind = KV_TRY(read_text(row, 3));
    card.title = KV_TRY(read_text(row, 4));
    card.summary = KV_TRY(read_text(row, 5));
    card.people = KV_TRY(json_list_column(row, 6));
    card.organizations = KV_TRY(json_list_column(row, 7));
    card.dates = KV_TRY(json_list_column(row, 8));
    card.numbers = KV_TRY(json_list_column(row, 9));
    card.projects = KV_TRY(json_list_column(row, 21));
    card.decisions = KV_TRY(json_list_column(row, 22));
    card.keep = KV_TRY(read_flag(row, 10));
    card.confidence = KV_TRY(read_real(row, 11));
    card.dropped = KV_TRY(read_int64(row, 12));
    card.model = KV_TRY(read_text(row, 13));
    card.feedback = KV_TRY(read_optional_text(row, 14));
    card.app_name = KV_TRY(read_text(row, 15));
    card.window_title = KV_TRY(read_text(row, 16));
    card.url = KV_TRY(read_optional_text(row, 17));
    card.started_at = KV_TRY(read_int64(row, 18));
    card.ended_at = KV_TRY(read_int64(row, 19));
    card.group_key = KV_TRY(read_text(row, 20));
    card.ids = {KV_TRY(read_int64(row, 0))};
    card.pinned = KV_TRY(read_flag(row, 23));
    card.edited_at = KV_TRY(read_optional_int64(row, 24));
    card.visibility = KV_TRY(read_text(row, 25));
    card.scope = KV_TRY(read_text(row, 26));
    card.sessions = 1;
    card.total_ms = 0;
    return card;
}

namespace {

// Folds a card into the session it joins.
void join_session(MemoryCard& g, int64_t& longest, MemoryCard& card) {
    const int64_t span = card.ended_at - card.started_at;
    g.sessions += 1;
    g.total_ms += span;
    g.started_at = std::min(g.started_at, card.started_at);
    g.ids.push_back(card.id);
    append_new_items(g.people, card.people);
    append_new_items(g.organizations, card.organizations);
    append_new_items(g.dates, card.dates);
    append_new_items(g.numbers, card.numbers);
    append_new_items(g.projects, card.projects);
    append_new_items(g.decisions, card.decisions);
    if (span > longest) {
        longest = span;
        g.title = std::move(card.title);
        g.summary = std::move(card.summary);
    }
    g.keep = g.keep || card.keep;
    g.dropped += card.dropped;
    if (!g.feedback && card.feedback) g.feedback = std::move(card.feedback);
}

bool joins(const MemoryCard& g, const MemoryCard& card) {
    return g.group_key == card.group_key && g.started_at - card.ended_at <= kSessionGapMs &&
           g.started_at >= card.started_at;
}

}  // namespace

std::vector<MemoryCard> merge_sessions(std::vector<MemoryCard> cards) {
    std::vector<MemoryCard> sessions;
    std::vector<int64_t> longest;  // beside each session: its longest member span
    const auto open_session = [&](MemoryCard& card) {
        card.total_ms = card.ended_at - card.started_at;
        longest.push_back(card.total_ms);
        sessions.push_back(std::move(card));
        return sessions.size() - 1;
    };

    const bool newest_first = std::ranges::is_sorted(
        cards,
        [](const MemoryCard& a, const MemoryCard& b) { return a.started_at > b.started_at; });
    if (!newest_first) {
        // Any order: every session so far is a candidate.
        for (MemoryCard& card : cards) {
            auto found =
                std::ranges::find_if(sessions, [&](const MemoryCard& g) { return joins(g, card); });
            if (found == sessions.end())
                open_session(card);
            else {
                const auto i = static_cast<size_t>(found - sessions.begin());
                join_session(sessions[i], longest[i], card);
            }
        }
        return sessions;
    }

    // Newest first (every card query's order), the same sessions in linear time. Each card
    // starts no later than any card before it, so the start condition always holds, and a
    // session's start is its latest member's. Per group key, the sessions that can still be
    // joined are kept in the order they were opened, and their starts never rise along that
    // list: a new session starts earliest of all, and a session that a card joins then starts
    // earliest and comes last, since every session opened after it starts no earlier, and so
    // is joined before any of them could be. The first session a card may join (start at most
    // the card's end + kSessionGapMs) is found from the back: the candidates are a tail of the
    // list, and those passed over on the way are dropped, so each is looked at once.
    std::unordered_map<std::string, std::vector<size_t>> open_by_key;
    for (MemoryCard& card : cards) {
        std::vector<size_t>& open = open_by_key[card.group_key];
        size_t tail = open.size();
        while (tail > 0 && sessions[open[tail - 1]].started_at - card.ended_at <= kSessionGapMs)
            --tail;
        if (tail == open.size()) {
            open.push_back(open_session(card));
            continue;
        }
        const size_t i = open[tail];
        open.resize(tail + 1);
        join_session(sessions[i], longest[i], card);
    }
    return sessions;
}

}  // namespace kv::store
