#include "engine/period_review.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "base/local_days.h"
#include "base/lock.h"
#include "base/log.h"
#include "engine/meeting_summary.h"
#include "engine/prompt_pieces.h"
#include "engine/user_note.h"
#include "state/app_state.h"
#include "store/day_records.h"
#include "store/knowledge_records.h"
#include "store/memory_card.h"
#include "store/memory_queries.h"
#include "store/store.h"

namespace kv::engine {
namespace {

constexpr std::string_view kLog = "kovalune_desktop_lib::engine";

constexpr std::string_view kWeekInstructions =
    "Write the weekly review: the threads that ran through the week, what got decided, what is "
    "still open, and "
    "who mattered. Five short paragraphs at most.";
constexpr std::string_view kMonthInstructions =
    "Write the month in review: the two or three threads that ran through the month, what got "
    "decided, the "
    "numbers that mattered, what is still open, and who mattered. Speak of the month, not of a "
    "day. Five short "
    "paragraphs at most.";

struct PeriodMaterial {
    std::vector<store::MemoryCard> cards;  // newest first
    std::vector<store::Task> tasks;
    std::vector<store::Decision> decisions;
};

Result<PeriodMaterial> period_material(state::AppState& state, const RecapPeriod& period) {
    auto store = base::lock(state.store);
    PeriodMaterial material;
    material.cards = KV_TRY(store->cards_between(period.start, period.end, kReviewCards));
    material.tasks = KV_TRY(store->open_tasks_created_between(period.start, period.end));
    material.decisions = KV_TRY(store->decisions_between(period.start, period.end));
    return material;
}

bool is_week(const RecapPeriod& period) {
    return period.end - period.start <= kLongestWeekMs;
}

std::string period_message(const RecapPeriod& period, const PeriodMaterial& material, int64_t now,
                           std::vector<AskSource>& sources) {
    std::string body;
    uint64_t n = 0;
    for (auto card = material.cards.rbegin(); card != material.cards.rend(); ++card) {
        ++n;
        body += fmt::format("[{}] {} · {} · {}\n{}\n\n", n, when_label(card->started_at, now),
                            card->app_name, card->title, card->summary);
        sources.push_back(card_source(n, *card));
    }
    if (!material.decisions.empty()) {
        body += "DECISIONS:\n";
        for (const store::Decision& decision : material.decisions)
            body += fmt::format("- {} (in \"{}\")\n", decision.text, decision.title);
        body += "\n";
    }
    if (!material.tasks.empty()) {
        body += "STILL OPEN:\n";
        for (const store::Task& task : material.tasks) body += fmt::format("- {}\n", task.text);
        body += "\n";
    }
    const std::optional<std::string> name = user_name();
    const bool week = is_week(period);
    return fmt::format("{} starting {}. Now: {}.{}\n\nMEMORIES:\n{}{}", week ? "Week" : "Month",
                       base::local_day(period.start), base::local_datetime(now),
                       name ? person_line(*name) : "", body,
                       week ? kWeekInstructions : kMonthInstructions);
}

Result<WrittenRecap> write_review(state::AppState& state, const WriterEnv& env,
                                  const RecapPeriod& period, const runtime::TokenFn& sink) {
    const PeriodMaterial material = KV_TRY(period_material(state, period));
    if (material.cards.empty()) {
        const std::string_view quiet = is_week(period) ? kQuietWeek : kQuietMonth;
        if (sink) sink(quiet);
        return WrittenRecap{std::string(quiet), {}, std::nullopt};
    }
    const std::string model = base::lock(state.settings)->model;
    const runtime::ModelTarget target = KV_TRY(env.target(model));
    const int64_t now = env.now();
    std::vector<AskSource> sources;
    const std::string user = period_message(period, material, now, sources);
    Result<std::string> answer = writer_call(state, target, user, kReviewTokens, sink);
    if (!answer) return fail(answer.error());
    WrittenRecap written = cleaned_answer(*answer, std::move(sources));
    KV_TRY(base::lock(state.store)
               ->put_recap(period.key, written.text, now, sources_to_json(written.sources)));
    if (is_week(period))
        save_markdown_copy(
            state, "Weekly", period.key,
            fmt::format("# Week of {}\n\n{}\n", base::local_day(period.start), written.text));
    return written;
}

std::string month_name(const RecapPeriod& month) {
    return base::local_day(month.start).substr(0, 7);
}

void save_month_copy(state::AppState& state, const RecapPeriod& month, std::string_view text) {
    const std::string name = month_name(month);
    save_markdown_copy(state, "Monthly", name, fmt::format("# {}\n\n{}\n", name, text));
}

StepPause& rollup_pause() {
    static StepPause pause;
    return pause;
}

bool rollup_failed(const WriterEnv& env, std::string_view error) {
    KV_WARN(kLog, "rollup: {}", error);
    rollup_pause().start(env.monotonic());
    return false;
}

}  // namespace

Result<WrittenRecap> write_period_review(state::AppState& state, const WriterEnv& env,
                                         const RecapPeriod& period, bool force,
                                         const runtime::TokenFn& sink) {
    return stored_or_written(state, env, period.key, period.end, force, sink,
                             [&] { return write_review(state, env, period, sink); });
}

Result<WrittenRecap> write_recap(state::AppState& state, const WriterEnv& env, int64_t ms,
                                 std::string_view span, bool force, const runtime::TokenFn& sink) {
    if (span == "day") {
        const std::optional<RecapPeriod> day = day_period(ms);
        if (!day) return fail("that day lies outside the calendar");
        WrittenRecap written = KV_TRY(write_day_briefing(state, env, ms, force, sink));
        save_markdown_copy(state, "Daily", day->key,
                           fmt::format("# {}\n\n{}\n", day->key, written.text));
        return written;
    }
    if (span == "month") {
        const std::optional<RecapPeriod> month = month_period(ms);
        if (!month) return fail("that month lies outside the calendar");
        WrittenRecap written = KV_TRY(write_period_review(state, env, *month, force, sink));
        save_month_copy(state, *month, written.text);
        return written;
    }
    const std::optional<RecapPeriod> week = week_period(ms);
    if (!week) return fail("that week lies outside the calendar");
    return write_period_review(state, env, *week, force, sink);
}

bool period_recaps(state::AppState& state, const WriterEnv& env) {
    const int64_t now = std::max<int64_t>(env.now(), 0);
    if (base::local_ymd(now).day <= 2) return false;
    const std::optional<RecapPeriod> this_month = month_period(now);
    if (!this_month) return false;
    const std::optional<RecapPeriod> month = month_period(this_month->start - 1);
    if (!month) return false;
    {
        auto row = base::lock(state.store)->recap(month->key);
        if (!row || (*row && stored_row_holds(**row, month->end, now))) return false;
    }
    if (rollup_pause().holds(env.monotonic())) return false;
    auto cards = base::lock(state.store)->cards_between(month->start, month->end, 1);
    if (!cards) return rollup_failed(env, cards.error());
    if (cards->empty()) {
        (void)base::lock(state.store)->put_recap(month->key, kQuietMonth, now, "[]");
        return false;
    }
    Result<WrittenRecap> written = write_period_review(state, env, *month, false, {});
    if (!written) return rollup_failed(env, written.error());
    if (written->rewrite_error) return rollup_failed(env, *written->rewrite_error);
    save_month_copy(state, *month, written->text);
    return true;
}

void forget_rollup_failure() {
    rollup_pause().forget();
}

}  // namespace kv::engine
