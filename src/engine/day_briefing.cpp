#include "engine/day_briefing.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <set>
#include <utility>

#include "base/clock.h"
#include "base/local_days.h"
#include "base/lock.h"
#include "base/log.h"
#include "engine/answer_helpers.h"
#include "engine/ask_checks.h"
#include "engine/briefing_text.h"
#include "engine/bundled_runtime.h"
#include "engine/idle_unload.h"
#include "engine/prompt_pieces.h"
#include "engine/recap_periods.h"
#include "engine/user_note.h"
#include "state/app_state.h"
#include "store/day_records.h"
#include "store/knowledge_records.h"
#include "store/memory_card.h"
#include "store/store.h"

namespace kv::engine {
namespace {

constexpr std::string_view kLog = "kovalune_desktop_lib::engine";

// What the model is told of one day, read under one hold of the Store lock.
struct DayMaterial {
    std::vector<store::MemoryCard> cards;  // newest first
    std::vector<store::Task> tasks;
    std::vector<std::pair<std::string, int64_t>> minutes;
};

Result<DayMaterial> day_material(state::AppState& state, int64_t start, int64_t end) {
    auto store = base::lock(state.store);
    DayMaterial material;
    material.cards = KV_TRY(store->cards_between(start, end, kBriefingCards));
    material.tasks = KV_TRY(store->open_tasks_created_between(start, end));
    material.minutes = KV_TRY(store->minutes_by_app(start, end));
    return material;
}

std::string day_message(state::AppState& state, const RecapPeriod& day, const DayMaterial& material,
                        int64_t now, std::vector<AskSource>& sources) {
    std::string body;
    uint64_t n = 0;
    for (auto card = material.cards.rbegin(); card != material.cards.rend(); ++card) {
        ++n;
        const int64_t minutes = std::max<int64_t>(card->total_ms / 60'000, 1);
        const std::string decided =
            card->decisions.empty()
                ? std::string()
                : fmt::format("\nDecided: {}", fmt::join(card->decisions, "; "));
        body += fmt::format(
            "[{}] {} · {} · {} min\nTitle: {}\nSummary: {}\nPeople: {} · Organizations: {} · "
            "Projects: {} · "
            "Numbers: {}{}\n\n",
            n, when_label(card->started_at, now), card->app_name, minutes, card->title,
            card->summary, fmt::join(card->people, ", "), fmt::join(card->organizations, ", "),
            fmt::join(card->projects, ", "), fmt::join(card->numbers, ", "), decided);
        sources.push_back(card_source(n, *card));
    }
    if (!material.tasks.empty()) {
        body += "OPEN COMMITMENTS FROM THAT DAY:\n";
        for (const store::Task& task : material.tasks)
            body += fmt::format("- {} (from \"{}\")\n", task.text, task.title);
        body += "\n";
    }
    if (!material.minutes.empty()) {
        std::vector<std::string> pairs;
        for (const auto& [app, minutes] : material.minutes)
            pairs.push_back(fmt::format("{} {} min", app, minutes));
        body += fmt::format("TIME BY APP: {}\n\n", fmt::join(pairs, ", "));
    }
    auto observations =
        state::read_store(state, [&](store::Store& store) { return store.insights(now); });
    if (observations && !observations->empty()) {
        body +=
            "OBSERVATIONS (computed from the whole memory, use the ones that matter, keep the "
            "numbers exact):\n";
        for (const std::string& line : *observations) body += fmt::format("- {}\n", line);
        body += "\n";
    }
    const std::optional<std::string> name = user_name();
    return fmt::format("Day: {} ({}). Now: {}.{}\n\nMEMORIES:\n{}Write the briefing.", day.key,
                       weekday_name(day.start), base::local_datetime(now),
                       name ? person_line(*name) : "", body);
}

Result<WrittenRecap> write_day(state::AppState& state, const WriterEnv& env, const RecapPeriod& day,
                               const runtime::TokenFn& sink) {
    const DayMaterial material = KV_TRY(day_material(state, day.start, day.end));
    if (material.cards.empty() && material.tasks.empty()) {
        KV_TRY(base::lock(state.store)->put_recap(day.key, kQuietDay, env.now(), "[]"));
        if (sink) sink(kQuietDay);
        return WrittenRecap{std::string(kQuietDay), {}, std::nullopt};
    }
    const std::string model = base::lock(state.settings)->model;
    const runtime::ModelTarget target = KV_TRY(env.target(model));
    const int64_t now = env.now();
    std::vector<AskSource> sources;
    const std::string user = day_message(state, day, material, now, sources);
    const auto started = std::chrono::steady_clock::now();
    Result<std::string> answer = writer_call(state, target, user, kBriefingTokens, sink);
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
            .count();
    if (!answer) return fail(answer.error());

    WrittenRecap written = cleaned_answer(*answer, std::move(sources));
    KV_TRY(base::lock(state.store)
               ->put_recap(day.key, written.text, now, sources_to_json(written.sources)));
    KV_INFO(kLog, "recap: generated for {}, {} sources, {} s", day.key, written.sources.size(),
            seconds);
    return written;
}

StepPause& recap_pause() {
    static StepPause pause;
    return pause;
}

}  // namespace

bool StepPause::holds(std::chrono::steady_clock::time_point now) {
    auto at = base::lock(failed_at_);
    return *at && now - **at < kRecapFailurePause;
}

void StepPause::start(std::chrono::steady_clock::time_point now) {
    *base::lock(failed_at_) = now;
}

void StepPause::forget() {
    base::lock(failed_at_)->reset();
}

Result<std::string> writer_call(state::AppState& state, const runtime::ModelTarget& target,
                                std::string_view user, uint32_t max_tokens,
                                const runtime::TokenFn& sink) {
    const std::string system = system_prompt(kBriefingInstructions);
    const state::WritingGuard writing(state);
    touch_model_use();
    return runtime::stream_chat(target, system, user, max_tokens, sink);
}

Result<WrittenRecap> stored_or_written(state::AppState& state, const WriterEnv& env,
                                       std::string_view key, int64_t period_end, bool force,
                                       const runtime::TokenFn& sink, const WriteRecap& write) {
    std::optional<store::Recap> stored;
    if (!force) {
        stored = KV_TRY(base::lock(state.store)->recap(key));
        if (stored && stored_row_holds(*stored, period_end, env.now()))
            return stored_recap(*stored, sink);
    }
    Result<WrittenRecap> written = write();
    if (!written && stored) {
        WrittenRecap kept = stored_recap(*stored, {});
        kept.rewrite_error = written.error();
        return kept;
    }
    return written;
}

WriterEnv writer_env(state::AppState& state, vault::Vault& vault) {
    WriterEnv env;
    env.now = [] { return base::now_ms(); };
    env.monotonic = [] { return std::chrono::steady_clock::now(); };
    env.target = [&state, &vault](std::string_view model) {
        return model_target(state, vault, model, Purpose::Write);
    };
    return env;
}

AskSource card_source(uint64_t n, const store::MemoryCard& card) {
    AskSource source;
    source.n = n;
    source.card = card;
    return source;
}

std::string person_line(std::string_view name) {
    return fmt::format(" The person is {}.", name);
}

bool stored_row_holds(const store::Recap& row, int64_t period_end, int64_t now) {
    return row.generated_at >= period_end || now < period_end;
}

WrittenRecap stored_recap(const store::Recap& row, const runtime::TokenFn& sink) {
    if (sink) sink(row.text);
    auto sources = sources_from_json(row.sources);
    return WrittenRecap{row.text, sources ? std::move(*sources) : std::vector<AskSource>{},
                        std::nullopt};
}

WrittenRecap cleaned_answer(std::string_view answer, std::vector<AskSource> sources) {
    std::string text = strip_markdown(drop_bad_citations(answer, sources.size()));
    const std::vector<uint64_t> numbers = cited_numbers(text);
    const std::set<uint64_t> cited(numbers.begin(), numbers.end());
    if (!cited.empty()) retain_listed_ids(sources, cited);
    return WrittenRecap{std::move(text), std::move(sources), std::nullopt};
}

Result<WrittenRecap> write_day_briefing(state::AppState& state, const WriterEnv& env, int64_t t,
                                        bool force, const runtime::TokenFn& sink) {
    const std::optional<RecapPeriod> day = day_period(t);
    if (!day) return fail("that day lies outside the calendar");
    return stored_or_written(state, env, day->key, day->end, force, sink,
                             [&] { return write_day(state, env, *day, sink); });
}

bool morning_recap(state::AppState& state, const WriterEnv& env) {
    const int64_t now = std::max<int64_t>(env.now(), 0);
    const std::optional<RecapPeriod> today = day_period(now);
    if (!today || base::local_minute_of_day(now) < kMorningRecapFromMinute) return false;
    const std::optional<RecapPeriod> yesterday = day_period(today->start - 1);
    if (!yesterday) return false;
    {
        auto row = base::lock(state.store)->recap(yesterday->key);
        if (!row || (*row && stored_row_holds(**row, yesterday->end, now))) return false;
    }
    if (recap_pause().holds(env.monotonic())) return false;
    Result<WrittenRecap> written = write_day_briefing(state, env, yesterday->start, false, {});
    const std::optional<std::string> error =
        !written ? std::optional<std::string>(written.error()) : written->rewrite_error;
    if (!error) return true;
    KV_WARN(kLog, "recap: {}", *error);
    recap_pause().start(env.monotonic());
    return false;
}

void forget_recap_failure() {
    recap_pause().forget();
}

}  // namespace kv::engine
