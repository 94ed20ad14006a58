#include "engine/memory_gaps.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <string>

#include "base/local_days.h"
#include "base/lock.h"
#include "engine/prompt_pieces.h"
#include "integrations/calendar.h"
#include "state/app_state.h"
#include "store/knowledge_records.h"
#include "store/memory_card.h"
#include "store/neighbour_rows.h"
#include "store/store.h"

namespace kv::engine {
namespace {

void add_overdue_and_quiet(state::AppState& state, int64_t now,
                           std::vector<store::MemoryGap>& gaps) {
    auto store = base::lock(state.store);
    if (auto tasks = store->tasks_by_status("open", 500)) {
        const int64_t overdue = std::min<int64_t>(
            std::ranges::count_if(
                *tasks, [&](const store::Task& t) { return t.created_at < now - kGapWeekMs; }),
            kOverdueCountLimit);
        if (overdue >= 3)
            gaps.insert(
                gaps.begin(),
                store::MemoryGap{
                    "overdue",
                    fmt::format("{} commitments have waited more than a week. Close them or let "
                                "them go.",
                                overdue),
                    std::nullopt,
                    "What have I promised that is more than a week old, and to whom?"});
    }
    if (auto people = store->fading_people(now, 3)) {
        for (const store::PersonRow& person : *people) {
            if (gaps.size() > 7) break;
            gaps.push_back(store::MemoryGap{
                "quiet",
                fmt::format("{} used to come up often; nothing since {}.", person.name,
                            when_label(person.value, now)),
                person.id,
                fmt::format("What was the last thing with {}, and is anything open?",
                            person.name)});
        }
    }
}

void add_meetings(state::AppState& state, int64_t now, std::vector<store::MemoryGap>& gaps) {
    if (!base::lock(state.settings)->calendarEnabled) return;
    const auto helper = integrations::calendar_helper_path(state.resource_dir);
    if (!helper) return;
    auto events = integrations::past_events(*helper, 168);
    if (!events) return;
    for (const integrations::Event& event : *events) {
        if (event.all_day || event.end >= now || event.end <= now - kGapWeekMs) continue;
        if (gaps.size() > 5) break;
        int64_t from = 0;
        if (__builtin_sub_overflow(event.start, kMeetingMarginMs, &from))
            from = std::numeric_limits<int64_t>::min();
        auto found = base::lock(state.store)->cards_between(from, event.end + kMeetingMarginMs, 3);
        if (!found || !found->empty()) continue;
        gaps.push_back(store::MemoryGap{
            "meeting",
            fmt::format("\"{}\" on {} left no memory. Add a note while you still remember it.",
                        event.title, base::local_day(event.start)),
            std::nullopt, ""});
    }
}

}  // namespace

std::vector<store::MemoryGap> memory_gaps(state::AppState& state, int64_t now) {
    std::vector<store::MemoryGap> gaps;
    if (auto people = base::lock(state.store)->people_without_outcomes(now)) {
        for (store::MemoryGap& gap : *people) gaps.push_back(std::move(gap));
    }
    add_overdue_and_quiet(state, now, gaps);
    add_meetings(state, now, gaps);
    return gaps;
}

}  // namespace kv::engine
