#include "signals/day_signals.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "base/local_days.h"
#include "base/lock.h"
#include "base/unicode.h"
#include "base/word_pieces.h"
#include "platform/login_name.h"
#include "signals/dates.h"
#include "state/app_state.h"
#include "store/fact_dates.h"
#include "store/text_compare.h"

namespace kv::signals {
namespace {

constexpr int64_t kDayMs = 86'400'000;
constexpr int64_t kHourMs = 3'600'000;
constexpr int64_t kWeekMs = 7 * kDayMs;
constexpr uint32_t kTaskLimit = 300;
constexpr int64_t kDateDays = 7;
constexpr int64_t kThreadDays = 3;
constexpr uint32_t kThreadLimit = 8;
constexpr int64_t kEventHours = 48;
constexpr std::array<std::string_view, 8> kStakesMarks = {"₹",     "$",   "€",   "lakh",
                                                          "crore", "usd", "inr", "%"};

double clamp01(double value, double lowest) {
    return std::min(1.0, std::max(lowest, value));
}

// Whole days (or hours) from `from` to `to`, truncated toward zero, at least 0.
int64_t whole_units_ahead(int64_t from, int64_t to, int64_t unit) {
    return std::max<int64_t>(0, (to - from) / unit);
}

bool first_hand_conversation(std::string_view kind) {
    return kind == "chat" || kind == "meeting" || kind == "email";
}

bool has_stakes(const store::MemoryCard& card, std::string_view task_text) {
    const std::string text = base::to_lower(fmt::format("{} {}", card.summary, task_text));
    return std::ranges::any_of(
        kStakesMarks, [&](std::string_view mark) { return text.find(mark) != std::string::npos; });
}

void take_card(Candidate& candidate, const std::optional<store::MemoryCard>& card) {
    if (!card) return;
    candidate.activity_id = card->activity_id;
    candidate.memory_id = card->id;
}

std::optional<store::MemoryCard> newest_card(store::Store& store, int64_t entity_id) {
    auto cards = store.entity_cards(entity_id, 1);
    if (!cards || cards->empty()) return std::nullopt;
    return std::move(cards->front());
}

// Sources 1 to 4, each read under a hold of the Store lock of its own, so that no other user
// of the store waits for all four at once.
Result<std::vector<Candidate>> stored_candidates(base::Guarded<store::Store>& guarded, int64_t now,
                                                 const std::optional<std::string>& user_name) {
    std::vector<Candidate> candidates;
    {
        auto store = base::lock(guarded);
        const std::vector<store::Task> tasks = KV_TRY(store->tasks_by_status("open", kTaskLimit));
        for (const store::Task& task : tasks) {
            auto card = store->memory_card(task.memory_id);
            candidates.push_back(
                task_candidate(task, card ? std::move(*card) : std::nullopt, now, user_name));
        }
    }
    {
        const std::vector<store::UpcomingDate> dates =
            KV_TRY(base::lock(guarded)->upcoming_dates(now, kDateDays));
        for (const store::UpcomingDate& date : dates)
            candidates.push_back(date_candidate(date, now));
    }
    // The newest card of each person and thread is a hold of its own too.
    const std::vector<store::MemoryGap> people =
        KV_TRY(base::lock(guarded)->people_without_outcomes(now));
    for (const store::MemoryGap& gap : people) {
        std::optional<store::MemoryCard> card;
        if (gap.entity_id) card = newest_card(*base::lock(guarded), *gap.entity_id);
        candidates.push_back(person_candidate(gap, card));
    }
    const std::vector<store::RecurringEntity> threads =
        KV_TRY(base::lock(guarded)->recurring_entities(now - kWeekMs, kThreadDays, kThreadLimit));
    for (const store::RecurringEntity& thread : threads)
        candidates.push_back(
            thread_candidate(thread, newest_card(*base::lock(guarded), thread.entity.id)));
    return candidates;
}

}  // namespace

std::string reason_text(const std::vector<std::string>& reasons) {
    std::string text;
    size_t taken = 0;
    for (const std::string& reason : reasons) {
        if (reason.empty()) continue;
        if (taken == 3) break;
        if (taken > 0) text += " · ";
        text += reason;
        ++taken;
    }
    return text;
}

std::string waiting_reason(const std::vector<std::string>& people,
                           const std::optional<std::string>& user_name) {
    for (const std::string& person : people) {
        if (!user_name || !base::names_in_words(person, *user_name))
            return fmt::format("{} is waiting", person);
    }
    return "someone is waiting";
}

Candidate task_candidate(const store::Task& task, const std::optional<store::MemoryCard>& card,
                         int64_t now, const std::optional<std::string>& user_name) {
    Candidate c;
    c.kind = "task";
    c.title = task.text;
    c.ref_id = task.id;
    c.activity_id = task.activity_id;
    c.memory_id = task.memory_id;
    c.features["task"] = 1.0;
    if (auto days = relative_days(task.text, now)) {
        c.features["due"] = clamp01(1.0 - static_cast<double>(*days) / 7.0, 0.1);
        c.reasons.push_back(*days == 0   ? std::string("due today")
                            : *days == 1 ? std::string("due tomorrow")
                                         : fmt::format("due in {} days", *days));
    }
    if (card) {
        if (first_hand_conversation(card->kind)) {
            c.features["waiting"] = 0.7;
            c.reasons.push_back(waiting_reason(card->people, user_name));
        }
        if (!card->numbers.empty() && has_stakes(*card, task.text)) {
            c.features["stakes"] = 1.0;
            c.reasons.push_back(card->numbers.front());
        }
    }
    const int64_t age_days = whole_units_ahead(task.created_at, now, kDayMs);
    c.features["fresh"] = clamp01(1.0 - static_cast<double>(age_days) / 14.0, 0.0);
    return c;
}

Candidate date_candidate(const store::UpcomingDate& date, int64_t now) {
    Candidate c;
    c.kind = "date";
    const int64_t days = whole_units_ahead(now, date.when, kDayMs);
    c.features["date"] = 1.0;
    c.features["soon"] = clamp01(1.0 - static_cast<double>(days) / 7.0, 0.1);
    c.title = date.about == store::kMentioned ? date.title
                                              : fmt::format("{} · {}", date.about, date.title);
    c.reasons.push_back(days == 0   ? std::string("today")
                        : days == 1 ? std::string("tomorrow")
                                    : fmt::format("in {} days", days));
    c.ref_id = date.memory_id;
    c.activity_id = date.activity_id;
    c.memory_id = date.memory_id;
    return c;
}

Candidate person_candidate(const store::MemoryGap& gap,
                           const std::optional<store::MemoryCard>& card) {
    Candidate c;
    c.kind = "person";
    c.title = gap.text;
    c.ref_id = gap.entity_id.value_or(0);
    c.features["person"] = 1.0;
    c.features["waiting"] = 0.5;
    c.reasons.emplace_back("nothing written down");
    take_card(c, card);
    return c;
}

Candidate thread_candidate(const store::RecurringEntity& thread,
                           const std::optional<store::MemoryCard>& card) {
    Candidate c;
    c.kind = "thread";
    c.title = fmt::format("{} · {} memories this week", thread.entity.name, thread.memories);
    c.ref_id = thread.entity.id;
    c.features["thread"] = 1.0;
    c.features["recurrence"] = clamp01(static_cast<double>(thread.days) / 7.0, 0.3);
    c.reasons.push_back(fmt::format("{} days running", thread.days));
    take_card(c, card);
    return c;
}

std::optional<Candidate> event_candidate(const integrations::Event& event, int64_t now) {
    if (event.all_day) return std::nullopt;
    Candidate c;
    c.kind = "event";
    c.title = event.title;
    const int64_t hours = whole_units_ahead(now, event.start, kHourMs);
    c.features["event"] = 1.0;
    c.features["soon"] = clamp01(1.0 - static_cast<double>(hours) / 48.0, 0.1);
    c.reasons.push_back(hours < 1    ? std::string("now")
                        : hours > 23 ? std::string("tomorrow")
                                     : fmt::format("in {} h", hours));
    if (!event.attendees.empty()) {
        const size_t shown = std::min<size_t>(2, event.attendees.size());
        std::string with = "with ";
        for (size_t i = 0; i < shown; ++i) with += (i > 0 ? ", " : "") + event.attendees[i];
        c.reasons.push_back(std::move(with));
    }
    return c;
}

void score_candidates(std::vector<Candidate>& candidates, const Weights& weights,
                      const WhySimilarity& why) {
    for (Candidate& c : candidates) {
        if (!why.empty()) {
            if (auto near = why.find(c.memory_id);
                near != why.end() && near->second >= kAlignFrom) {
                c.features["align"] = near->second;
                c.reasons.emplace_back("near your why");
            }
        }
        c.score = 0;
        for (const auto& [name, value] : c.features) {
            if (auto weight = weights.find(name); weight != weights.end())
                c.score += value * weight->second;
        }
    }
}

std::vector<store::SignalCandidate> keep_best(std::vector<Candidate> candidates) {
    std::ranges::stable_sort(
        candidates, [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
    std::vector<store::SignalCandidate> kept;
    for (Candidate& c : candidates) {
        if (kept.size() == kKeptSignals) break;
        const bool repeat = std::ranges::any_of(kept, [&](const store::SignalCandidate& k) {
            return store::mostly_same_words(k.title, c.title);
        });
        if (repeat) continue;
        kept.push_back(store::SignalCandidate{std::move(c.kind), std::move(c.title),
                                              reason_text(c.reasons), c.ref_id, c.activity_id,
                                              c.score, std::move(c.features)});
    }
    return kept;
}

Result<size_t> rebuild_day(state::AppState& state, int64_t now, const QueryEmbedder& embed) {
    const std::string day = base::local_day(now);
    Weights weights;
    {
        auto settings = base::lock(state.settings);
        weights = effective_weights(*settings);
    }
    const WhySimilarity why = why_similarity(state, embed);
    const std::optional<std::string> user_name = platform::login_name();
    std::vector<Candidate> candidates = KV_TRY(stored_candidates(state.store, now, user_name));
    // The calendar is read with no lock held; an unavailable one only means no events.
    if (auto events = integrations::upcoming_events_for(state, kEventHours)) {
        for (const integrations::Event& event : *events) {
            if (auto c = event_candidate(event, now)) candidates.push_back(std::move(*c));
        }
    }
    score_candidates(candidates, weights, why);
    const std::vector<store::SignalCandidate> kept = keep_best(std::move(candidates));
    KV_TRY(base::lock(state.store)->replace_day_signals(day, kept, now));
    return kept.size();
}

}  // namespace kv::signals
