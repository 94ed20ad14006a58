#include "engine/signals_tick.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>

#include "base/local_days.h"
#include "base/lock.h"
#include "base/log.h"
#include "base/schedule.h"
#include "base/unicode.h"
#include "engine/prompt_pieces.h"
#include "engine/query_embedding.h"
#include "engine/sent_marks.h"
#include "signals/alignment.h"
#include "signals/day_signals.h"
#include "state/app_state.h"
#include "store/day_records.h"
#include "store/knowledge_records.h"
#include "store/memory_card.h"

namespace kv::engine {
namespace {

constexpr std::string_view kLog = "kovalune_desktop_lib::engine";
constexpr int64_t kDayMs = 86'400'000;
constexpr int64_t kWeekMs = 7 * kDayMs;
constexpr int64_t kRecallBeforeMs = 2'592'000'000;  // 30 days
constexpr size_t kSummaryChars = 140;
constexpr std::string_view kReminderMark = "why-reminder";  // the instant it was last shown
constexpr std::string_view kRecallMark = "remember-when";   // the day it last ran

struct TickState {
    int64_t last_rebuild_at = 0;
    std::string aligned_day;
    int64_t last_reminder_at = 0;
    std::string remembered_day;
};

base::Guarded<TickState>& tick_state() {
    static base::Guarded<TickState> value;
    return value;
}

// The last three days stayed away from the why: three rows, each with 3 memories or more and
// none near.
bool drifted(const std::vector<store::AlignmentDay>& days) {
    return days.size() == 3 && std::ranges::all_of(days, [](const store::AlignmentDay& d) {
               return d.memories >= 3 && d.near == 0;
           });
}

void align_days(state::AppState& state, const TickOutlets& out, int64_t now) {
    if (auto row = signals::update_alignment_day(state, now, engine::embed_query))
        KV_INFO(kLog, "alignment: {} score {:.2f}, {} of {} near the why", row->day, row->score,
                row->near, row->memories);
    (void)signals::update_alignment_day(state, now - kDayMs, engine::embed_query);
    auto days = base::lock(state.store)->alignment_days(3);
    if (!days || !drifted(*days)) return;
    {
        auto tick = base::lock(tick_state());
        if (base::ms_since(tick->last_reminder_at, now) < kReminderEveryMs) return;
    }
    // A reminder shown by an earlier run of the program counts too.
    if (const std::optional<std::string> mark = sent_mark(state, kReminderMark)) {
        int64_t shown_at = 0;
        const auto [end, error] =
            std::from_chars(mark->data(), mark->data() + mark->size(), shown_at);
        if (error == std::errc() && end == mark->data() + mark->size() &&
            base::ms_since(shown_at, now) < kReminderEveryMs) {
            base::lock(tick_state())->last_reminder_at = shown_at;
            return;
        }
    }
    base::lock(tick_state())->last_reminder_at = now;
    mark_sent(state, kReminderMark, std::to_string(now));
    out.notch("reminder", "Three days away from your why",
              {"Nothing captured in three days sat near the why you wrote.",
               "Open Kovalune → Explore to see the circle."});
}

void recall(state::AppState& state, const TickOutlets& out, int64_t now) {
    std::optional<store::MemoryCard> card;
    {
        auto store = base::lock(state.store);
        auto threads = store->recurring_entities(now - kWeekMs, 2, 6);
        if (!threads) return;
        std::vector<int64_t> ids;
        for (const store::RecurringEntity& thread : *threads) ids.push_back(thread.entity.id);
        auto found = store->random_card_for_entities_before(ids, now - kRecallBeforeMs);
        if (!found || !*found) return;
        card = std::move(**found);
    }
    out.notch("help", "Remember when · " + when_label(card->started_at, now),
              {card->title, std::string(base::first_chars(card->summary, kSummaryChars))});
}

}  // namespace

bool signals_tick(state::AppState& state, const TickOutlets& out, int64_t now) {
    const std::string today = base::local_day(now);
    bool new_alignment_day = false;
    bool new_recall_day = false;
    bool rebuild = false;
    {
        auto tick = base::lock(tick_state());
        new_alignment_day = tick->aligned_day != today;
        new_recall_day = tick->remembered_day != today;
        // Set before the rebuild, so that a failed one is not retried sooner.
        if (tick->last_rebuild_at == 0 ||
            base::ms_since(tick->last_rebuild_at, now) >= kRebuildEveryMs) {
            tick->last_rebuild_at = now;
            rebuild = true;
        }
    }
    if (rebuild) {
        if (auto kept = signals::rebuild_day(state, now, engine::embed_query)) {
            KV_INFO(kLog, "signals: {} ranked for {}", *kept, today);
            out.emit("signals-changed");
        } else {
            KV_WARN(kLog, "signals: {}", kept.error());
        }
    }
    if (!rebuild && !new_alignment_day && !new_recall_day) return false;
    if (new_alignment_day) {
        base::lock(tick_state())->aligned_day = today;
        align_days(state, out, now);
    }
    const int64_t offset_ms = base::utc_offset_seconds(now / 1000) * 1000;
    const int64_t time_of_day = ((now + offset_ms) % kDayMs + kDayMs) % kDayMs;
    bool recall_due = new_recall_day && time_of_day >= kRecallFromMs;
    if (recall_due) {
        base::lock(tick_state())->remembered_day = today;
        // An earlier run of the program may have brought one back today already.
        if (sent_on(state, kRecallMark, today)) {
            recall_due = false;
        } else {
            mark_sent(state, kRecallMark, today);
            recall(state, out, now);
        }
    }
    return rebuild || new_alignment_day || recall_due;
}

void forget_signals_tick() {
    *base::lock(tick_state()) = TickState{};
}

}  // namespace kv::engine
