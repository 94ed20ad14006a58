// The day's signals: the loose ends of the user's local day (open tasks, dates coming up,
// people who keep appearing with nothing written down, recurring topics, calendar events),
// each scored by its features and the learned weights, boosted near the user's why, thinned
// of near-duplicates and kept to the best seven in the table `signals`, where the user's
// pinned, done and noise rows survive every rebuild.
//
// The candidate builders and the scoring are pure. `rebuild_day` runs on the calling thread
// (the memory-engine thread, a command's task or the settings thread): it takes the Settings
// lock for the weights, the Store lock once for the four stored sources and once for the write,
// and reads the calendar and the embedding with no lock held.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "integrations/calendar.h"
#include "signals/weights.h"
#include "signals/why.h"
#include "state/fwd.h"
#include "store/insights.h"
#include "store/knowledge_records.h"
#include "store/memory_card.h"
#include "store/signal.h"

namespace kv::store {
// Two headers of the store define this record (fact_dates.h, result_records.h); only the
// source includes one, so that no file sees both.
struct UpcomingDate;
}  // namespace kv::store

namespace kv::signals {

// The most signals a day keeps, and the similarity from which a signal is near the why.
inline constexpr size_t kKeptSignals = 7;
inline constexpr double kAlignFrom = 0.4;

// One source item before scoring.
struct Candidate {
    std::string title;
    std::vector<std::string> reasons;  // in the order they were added
    std::string kind;                  // "task", "date", "person", "thread" or "event"
    std::map<std::string, double> features;
    int64_t ref_id = 0;
    int64_t activity_id = 0;
    int64_t memory_id = 0;  // for the why look-up only; not stored
    double score = 0;
    bool operator==(const Candidate&) const = default;
};

// The first three non-empty reasons joined by " · ".
[[nodiscard]] std::string reason_text(const std::vector<std::string>& reasons);

// Who waits on a chat, meeting or email task: the first of the card's people who is not the
// user (the user's name as whole words, case ignored), "{} is waiting"; "someone is waiting"
// when none is left. Without a user name everyone qualifies.
[[nodiscard]] std::string waiting_reason(const std::vector<std::string>& people,
                                         const std::optional<std::string>& user_name);

// An open task: task 1.0, due from the days its text names, fresh from its age, and with its
// memory's card (none: neither) waiting for first-hand conversations and stakes for money or
// a percentage.
[[nodiscard]] Candidate task_candidate(const store::Task& task,
                                       const std::optional<store::MemoryCard>& card, int64_t now,
                                       const std::optional<std::string>& user_name);
[[nodiscard]] Candidate date_candidate(const store::UpcomingDate& date, int64_t now);
// A person without outcomes or a recurring thread, with the newest card that mentions it
// (none: no activity or memory).
[[nodiscard]] Candidate person_candidate(const store::MemoryGap& gap,
                                         const std::optional<store::MemoryCard>& card);
[[nodiscard]] Candidate thread_candidate(const store::RecurringEntity& thread,
                                         const std::optional<store::MemoryCard>& card);
// A calendar event that is not all-day (none for an all-day one).
[[nodiscard]] std::optional<Candidate> event_candidate(const integrations::Event& event,
                                                       int64_t now);

// Adds `align` (and "near your why") where the why holds the candidate's memory at kAlignFrom
// or more, then scores each candidate: Σ value × weight, a name without weight counting 0.
void score_candidates(std::vector<Candidate>& candidates, const Weights& weights,
                      const WhySimilarity& why);

// The best candidates, highest score first (ties in collection order), without one whose
// title is mostly the same words as a kept one's, at most kKeptSignals.
[[nodiscard]] std::vector<store::SignalCandidate> keep_best(std::vector<Candidate> candidates);

// Rebuilds the signals of the local day of `now` and answers how many it kept (0 to 7). A
// failing stored source or write is the error, with the stored signals left as they were; a
// failing card look-up, calendar or embedding only removes the features that need it.
[[nodiscard]] Result<size_t> rebuild_day(state::AppState& state, int64_t now,
                                         const QueryEmbedder& embed);

}  // namespace kv::signals
