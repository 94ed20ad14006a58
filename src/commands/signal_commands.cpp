#include "commands/signal_commands.h"

#include <algorithm>
#include <array>
#include <atomic>

#include "base/clock.h"
#include "base/local_days.h"
#include "base/lock.h"
#include "base/log.h"
#include "base/unicode.h"
#include "commands/command_threads.h"
#include "commands/list_limit.h"
#include "engine/query_embedding.h"
#include "json/kinds.h"
#include "signals/alignment.h"
#include "signals/day_signals.h"
#include "signals/weights.h"
#include "state/app_handle.h"
#include "state/app_state.h"
#include "store/day_records.h"

namespace kv::commands {
namespace {

constexpr std::string_view kSignalsChanged = "signals-changed";
constexpr std::array<std::string_view, 4> kStates = {"open", "done", "noise", "pinned"};
constexpr int64_t kTopPlaces = 3;

constexpr std::string_view kLog = "kovalune_desktop_lib::commands";

std::atomic<int>& refreshes() {
    static std::atomic<int> running{0};
    return running;
}

int64_t now_ms() {
    return std::max<int64_t>(base::now_ms(), 0);
}

void signals_changed(state::App& app) {
    (void)app.host().emit(kSignalsChanged, nullptr);
}

}  // namespace

void write_json(json::Writer& w, const DaySignals& day) {
    w.begin_object();
    json::member(w, "day", day.day);
    json::member(w, "signals", day.signals);
    json::member(w, "alignment", day.alignment);
    json::member(w, "whySet", day.why_set);
    w.end_object();
}

Result<DaySignals> signals(state::AppState& state, std::optional<int64_t> ms) {
    const int64_t now = now_ms();
    DaySignals answer;
    answer.day = base::local_day(ms.value_or(now));
    answer.signals = KV_TRY(base::lock(state.store)->signals_of_day(answer.day));
    if (!ms && answer.signals.empty()) {
        KV_TRY(signals::rebuild_day(state, now, engine::embed_query));
        answer.signals = KV_TRY(base::lock(state.store)->signals_of_day(answer.day));
    }
    // A failed read rejects: a null alignment would tell the page the day has none.
    const std::vector<store::AlignmentDay> days =
        KV_TRY(base::lock(state.store)->alignment_days(1));
    if (!days.empty() && days.back().day == answer.day) {
        const store::AlignmentDay& row = days.back();
        answer.alignment = std::tuple{row.score, row.memories, row.near};
    }
    answer.why_set = !base::is_blank(base::lock(state.settings)->purposeWhy);
    return answer;
}

Result<uint64_t> refresh_signals(state::App& app, state::AppState& state) {
    const int64_t now = now_ms();
    const size_t kept = KV_TRY(signals::rebuild_day(state, now, engine::embed_query));
    (void)signals::update_alignment_day(state, now, engine::embed_query);
    signals_changed(app);
    return static_cast<uint64_t>(kept);
}

Status rank_signals(state::App& app, state::AppState& state, std::vector<int64_t> ids) {
    KV_TRY(check_list_length("ids", ids.size()));
    const std::string day = base::local_day(now_ms());
    const std::vector<store::Signal> before = KV_TRY(base::lock(state.store)->signals_of_day(day));
    KV_TRY(base::lock(state.store)->rerank_signals(day, ids));
    for (size_t position = 0; position < std::min<size_t>(ids.size(), kTopPlaces); ++position) {
        const auto old = std::ranges::find(before, ids[position], &store::Signal::id);
        if (old != before.end() && old->rank > kTopPlaces)
            signals::learn_from_feedback(state, old->features, "up");
    }
    signals_changed(app);
    return ok();
}

Status set_signal_state(state::App& app, state::AppState& state, int64_t id,
                        std::string new_state) {
    if (std::ranges::find(kStates, new_state) == kStates.end()) return fail("unknown state");
    const std::optional<store::Signal> signal = KV_TRY(base::lock(state.store)->signal_by_id(id));
    if (!signal) return fail("no such signal");
    KV_TRY(base::lock(state.store)->set_signal_state(id, new_state));
    // Marking a task signal done closes the task as the user's own; setting it back to open
    // does not reopen the task. A failed closing is dropped.
    if (signal->kind == "task" && new_state == "done")
        (void)base::lock(state.store)->set_task_status(signal->ref_id, "done", now_ms());
    signals::learn_from_feedback(state, signal->features, new_state);
    signals_changed(app);
    return ok();
}

void refresh_after_why_change(state::AppState& state) {
    const int64_t now = now_ms();
    if (auto kept = signals::rebuild_day(state, now, engine::embed_query); !kept)
        KV_WARN(kLog, "signals: {}", kept.error());
    (void)signals::update_alignment_day(state, now, engine::embed_query);
}

void start_signals_refresh(state::App& app) {
    refreshes().fetch_add(1);
    auto started =
        start_command_thread(app, app.state(), [](state::App& handle, state::AppState& state) {
            refresh_after_why_change(state);
            signals_changed(handle);
            refreshes().fetch_sub(1);
        });
    if (!started) {
        refreshes().fetch_sub(1);
        KV_WARN(kLog, "signals: {}", started.error());
    }
}

int running_signal_refreshes() {
    return refreshes().load();
}

}  // namespace kv::commands
