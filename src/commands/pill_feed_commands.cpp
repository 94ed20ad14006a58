#include "commands/pill_feed_commands.h"

#include <algorithm>
#include <chrono>

#include "base/clock.h"
#include "base/lock.h"
#include "base/unicode.h"
#include "commands/list_limit.h"
#include "engine/query_embedding.h"
#include "state/app_state.h"
#include "store/knowledge_records.h"
#include "store/meetings.h"
#include "store/memory_card.h"
#include "store/memory_search.h"
#include "store/store.h"
#include "store/time_bound.h"

namespace kv::commands {
namespace {

constexpr uint32_t kPeopleLooked = 8;
// The most distinct attendee names looked up in the Store; later ones are listed as not known.
constexpr size_t kAttendeesLooked = 64;
constexpr uint32_t kCardsPerPerson = 2;
constexpr uint32_t kTasksPerPerson = 3;
constexpr uint32_t kTitleResults = 4;
constexpr size_t kOpenTextChars = 120;
constexpr size_t kLastSummaryChars = 220;
constexpr size_t kLastDecisions = 3;
constexpr size_t kRecapDecisions = 4;
constexpr size_t kRecapTodos = 6;

template <class T>
T or_empty(Result<T> result) {
    return result ? std::move(*result) : T{};
}

std::string first_word(std::string_view text) {
    const auto words = base::split_white_space(text);
    return words.empty() ? std::string() : std::string(words[0]);
}

struct Candidate {
    store::MemoryCard card;
    int score = 0;
};

void keep_first(std::vector<std::string>& items, size_t most) {
    if (items.size() > most) items.resize(most);
}

// What the Store knows of one attendee's name: the person it names, when one of the name
// matches does, with the person's newest cards and open tasks. A failed read is nothing found.
struct LookedUp {
    std::string name;
    std::optional<store::Entity> person;
    std::vector<store::MemoryCard> cards;
    std::vector<store::Task> tasks;
};

LookedUp look_up(store::Store& store, const std::string& name) {
    LookedUp out{name, std::nullopt, {}, {}};
    const auto people = or_empty(store.find_entities(
        std::string_view("person"), base::to_lower(first_word(name)), kPeopleLooked));
    auto person = std::ranges::find_if(
        people, [&](const store::Entity& e) { return meetings::names_match(e.name, name); });
    if (person == people.end()) return out;
    out.person = *person;
    out.cards = or_empty(store.entity_cards(person->id, kCardsPerPerson));
    out.tasks = or_empty(store.open_tasks_of_entity(person->id, kTasksPerPerson));
    return out;
}

}  // namespace

meetings::PillBrief pill_meeting_brief(state::AppState& state, std::string_view title,
                                       const std::vector<std::string>& attendees, int64_t now) {
    meetings::PillBrief brief;
    std::vector<std::string> names;
    names.reserve(attendees.size());
    for (const std::string& attendee : attendees) {
        std::string name = meetings::clean_attendee_name(attendee);
        if (!name.empty()) names.push_back(std::move(name));
    }
    // Each name once, the first kAttendeesLooked of them, all on a search connection in one
    // read and within the search's time bound: a list of ten thousand names took the Store lock
    // once for each and held every worker while it searched.
    std::vector<LookedUp> looked;
    const auto deadline = std::chrono::steady_clock::now() + store::kSearchTimeBound;
    (void)state::search_store(state, [&](store::Store& store) -> Status {
        for (const std::string& name : names) {
            if (looked.size() == kAttendeesLooked) break;
            if (std::ranges::any_of(looked, [&](const LookedUp& l) { return l.name == name; }))
                continue;
            if (std::chrono::steady_clock::now() >= deadline) break;
            looked.push_back(look_up(store, name));
        }
        return ok();
    });
    std::vector<Candidate> candidates;
    for (const std::string& name : names) {
        const auto seen =
            std::ranges::find_if(looked, [&](const LookedUp& l) { return l.name == name; });
        if (seen == looked.end() || !seen->person) {
            brief.people.push_back({name, false, std::nullopt, std::nullopt});
            continue;
        }
        meetings::PillBriefPerson known{name, true, std::nullopt, std::nullopt};
        for (const store::MemoryCard& card : seen->cards) {
            if (card.started_at >= now - kBriefRecentMs) continue;
            known.last_title = card.title;
            known.last_at = card.started_at;
            candidates.push_back({card, 1});
            break;
        }
        brief.people.push_back(std::move(known));
        const std::string first = first_word(name);
        for (const store::Task& task : seen->tasks) {
            if (brief.open.size() >= kBriefOpenItems) break;
            const bool listed = std::ranges::any_of(
                brief.open,
                [&](const meetings::PillBriefOpenItem& item) { return item.id == task.id; });
            if (!listed)
                brief.open.push_back(
                    {task.id, std::string(base::first_chars(task.text, kOpenTextChars)), first});
        }
    }
    if (base::char_count(base::trim(title)) >= 3) {
        const std::optional<std::vector<float>> vector = engine::embed_query(state, title);
        auto found = state::search_store(state, [&](store::Store& store) {
            return store.search_memories(title, vector, true, kTitleResults, std::nullopt);
        });
        std::vector<store::MemoryCard> cards;
        if (found) cards = std::move(*found);
        for (store::MemoryCard& card : cards) {
            if (card.started_at >= now - kBriefRecentMs) continue;
            int score = 0;
            for (const std::string& person : card.people)
                if (std::ranges::any_of(names, [&](const std::string& n) {
                        return meetings::names_match(person, n) || meetings::names_match(n, person);
                    }))
                    ++score;
            candidates.push_back({std::move(card), score});
        }
    }
    std::ranges::stable_sort(candidates, [](const Candidate& a, const Candidate& b) {
        if (a.score != b.score) return a.score > b.score;
        return a.card.started_at > b.card.started_at;
    });
    if (!candidates.empty()) {
        const store::MemoryCard& card = candidates.front().card;
        std::vector<std::string> decisions = card.decisions;
        keep_first(decisions, kLastDecisions);
        brief.last = meetings::PillBriefLast{
            card.title, std::string(base::first_chars(card.summary, kLastSummaryChars)),
            card.started_at, card.activity_id, std::move(decisions)};
    }
    return brief;
}

Result<meetings::PillBrief> pill_brief(state::AppState& state, std::string title,
                                       std::vector<std::string> attendees) {
    KV_TRY(check_list_length("attendees", attendees.size()));
    return pill_meeting_brief(state, title, attendees, base::now_ms());
}

std::optional<meetings::PillRecap> pill_recap_at(state::AppState& state, int64_t now,
                                                 int64_t window) {
    const auto meetings_listed = or_empty(base::lock(state.store)->list_meetings(4));
    auto found = std::ranges::find_if(meetings_listed, [&](const store::Meeting& m) {
        return m.status == store::meeting_status::kDone && m.ended_at &&
               now - *m.ended_at <= window;
    });
    if (found == meetings_listed.end()) return std::nullopt;
    const store::Meeting& meeting = *found;
    meetings::PillRecap recap;
    recap.meeting_id = meeting.id;
    recap.activity_id = meeting.activity_id;
    recap.started_at = meeting.started_at;
    recap.ended_at = *meeting.ended_at;
    recap.notes = meeting.notes;
    recap.todos = or_empty(base::lock(state.store)->task_texts_of_activity(meeting.activity_id));
    if (recap.todos.empty())
        recap.todos = meetings::note_section_bullets(
            meeting.notes, {"action", "next step", "to-do", "todo", "follow"});
    keep_first(recap.todos, kRecapTodos);
    recap.decisions = meetings::note_section_bullets(meeting.notes, {"decision", "agreed"});
    keep_first(recap.decisions, kRecapDecisions);
    if (meeting.memory_summary && !base::is_blank(*meeting.memory_summary)) {
        recap.summary = *meeting.memory_summary;
    } else {
        for (const std::string& bullet :
             meetings::note_section_bullets(meeting.notes, {"key point", "summary"})) {
            if (!recap.summary.empty()) recap.summary += ' ';
            recap.summary += bullet;
        }
    }
    recap.title = meeting.memory_title && !base::is_blank(*meeting.memory_title)
                      ? *meeting.memory_title
                      : meeting.title;
    return recap;
}

std::optional<meetings::PillRecap> pill_recap(state::AppState& state) {
    return pill_recap_at(state, std::max<int64_t>(base::now_ms(), 0), kRecapWindowMs);
}

meetings::PillLiveFeed pill_live_feed(state::AppState& state) {
    bool recording = false;
    std::optional<int64_t> meeting_id;
    {
        auto status = base::lock(*state.recording);
        recording = status->recording;
        meeting_id = status->meeting_id;
    }
    if (!recording) return meetings::PillLiveFeed{};
    return meetings::pill_live_feed(meeting_id);
}

}  // namespace kv::commands
