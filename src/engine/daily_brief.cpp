#include "engine/daily_brief.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "base/local_days.h"
#include "base/lock.h"
#include "base/log.h"
#include "base/unicode.h"
#include "engine/answer_helpers.h"
#include "engine/brief_lines.h"
#include "engine/prompt_pieces.h"
#include "engine/query_embedding.h"
#include "engine/recap_periods.h"
#include "engine/sent_marks.h"
#include "signals/day_signals.h"
#include "state/app_state.h"
#include "store/knowledge_records.h"
#include "store/neighbour_rows.h"
#include "store/store.h"

namespace kv::engine {
namespace {

constexpr std::string_view kLog = "kovalune_desktop_lib::engine";
constexpr std::string_view kClosing = "Open Kovalune \u2192 Today for the rest.";

struct LastBrief {
    std::string day;
    std::string kind;
};

base::Guarded<std::optional<LastBrief>>& last_brief() {
    static base::Guarded<std::optional<LastBrief>> slot;
    return slot;
}

bool last_brief_is(std::string_view day, std::string_view kind) {
    auto last = base::lock(last_brief());
    return *last && (*last)->day == day && (*last)->kind == kind;
}

std::string brief_mark(std::string_view kind) {
    return fmt::format("brief-{}", kind);
}

// Started today by this run, or by an earlier run of the same day (the mark in the database).
bool brief_started(state::AppState& state, std::string_view day, std::string_view kind) {
    return last_brief_is(day, kind) || sent_on(state, brief_mark(kind), day);
}

// A signed decimal number: an optional sign, then digits only, within 64 bits.
std::optional<int64_t> signed_number(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        if (__builtin_mul_overflow(value, 10, &value) ||
            __builtin_add_overflow(value, negative ? -digit : digit, &value))
            return std::nullopt;
    }
    return value;
}

std::string cut(std::string_view text, size_t chars) {
    return std::string(base::first_chars(text, chars));
}

// The "What moved" line of today's signals; none when they do not read or none counts.
std::optional<std::string> what_moved(state::AppState& state, std::string_view day) {
    auto signals = base::lock(state.store)->signals_of_day(day);
    if (!signals) return std::nullopt;
    const std::vector<const store::Signal*> top = without_noise(*signals);
    if (top.empty()) return std::nullopt;
    const auto done =
        std::ranges::count_if(top, [](const store::Signal* s) { return s->state == "done"; });
    return fmt::format("What moved: {} of {} things done.", done, top.size());
}

struct MorningAdditions {
    std::optional<std::string> three_things;
    std::optional<std::string> still_open;
    std::optional<std::string> gone_quiet;
};

MorningAdditions morning_additions(state::AppState& state, int64_t now, std::string_view day) {
    (void)signals::rebuild_day(state, now, engine::embed_query);
    MorningAdditions out;
    if (auto signals = base::lock(state.store)->signals_of_day(day)) {
        const std::vector<std::string> items = top_signal_lines(*signals);
        if (!items.empty())
            out.three_things = fmt::format("Three things: {}", fmt::join(items, "  "));
    }
    auto store = base::lock(state.store);
    if (auto tasks = store->tasks_by_status("open", 500)) {
        std::vector<std::string> items;
        for (const store::Task& task : *tasks) {
            if (items.size() == 3) break;
            if (task.created_at < now - kStillOpenAfterMs) items.push_back(cut(task.text, 60));
        }
        if (!items.empty())
            out.still_open =
                fmt::format("Past a week, still open: {}", fmt::join(items, " \u00B7 "));
    }
    if (auto people = store->fading_people(now, 3)) {
        std::vector<std::string> items;
        for (const store::PersonRow& person : *people)
            items.push_back(brief_item(person.name, when_label(person.value, now)));
        if (!items.empty()) out.gone_quiet = fmt::format("Gone quiet: {}", fmt::join(items, ", "));
    }
    return out;
}

}  // namespace

bool brief_due(int64_t minute_of_day, std::string_view time) {
    const size_t colon = time.find(':');
    if (colon == std::string_view::npos) return false;
    const std::optional<int64_t> hour = signed_number(time.substr(0, colon));
    const std::optional<int64_t> minute = signed_number(time.substr(colon + 1));
    if (!hour || !minute) return false;
    int64_t set = 0;
    int64_t until = 0;
    if (__builtin_mul_overflow(*hour, 60, &set) || __builtin_add_overflow(set, *minute, &set) ||
        __builtin_add_overflow(set, kBriefWindowMinutes, &until))
        return false;
    return set <= minute_of_day && minute_of_day < until;
}

std::vector<const store::Signal*> without_noise(std::span<const store::Signal> signals) {
    std::vector<const store::Signal*> out;
    for (const store::Signal& signal : signals)
        if (signal.rank <= 3 && signal.state != "noise") out.push_back(&signal);
    return out;
}

void prepend(std::vector<std::string>& lines, std::string line) {
    lines.insert(lines.begin(), std::move(line));
}

std::string brief_lead(std::string_view text) {
    const size_t end = text.find_first_of(".\n");
    return cut(base::trim(text.substr(0, end)), kBriefLineChars);
}

bool daily_brief(state::AppState& state, const WriterEnv& env, const BriefOutlets& out) {
    const int64_t now = env.now();
    const std::optional<RecapPeriod> today = day_period(now);
    if (!today) return false;
    const int64_t minute = base::local_minute_of_day(now);
    std::string morning_at;
    std::string evening_at;
    {
        auto settings = base::lock(state.settings);
        morning_at = settings->morningBriefAt;
        evening_at = settings->eveningBriefAt;
    }
    std::string_view kind;
    if (!morning_at.empty() && brief_due(minute, morning_at) &&
        !brief_started(state, today->key, "morning") &&
        !brief_started(state, today->key, "evening"))
        kind = "morning";
    else if (!evening_at.empty() && brief_due(minute, evening_at) &&
             !brief_started(state, today->key, "evening"))
        kind = "evening";
    else
        return false;
    *base::lock(last_brief()) = LastBrief{today->key, std::string(kind)};
    mark_sent(state, brief_mark(kind), today->key);
    const bool morning = kind == "morning";

    Result<WrittenRecap> briefing =
        morning ? write_day_briefing(state, env, today->start - 1, false, {})
                : write_day_briefing(state, env, now, true, {});
    if (!briefing) {
        KV_WARN(kLog, "brief: {}", briefing.error());
        return false;
    }
    std::string base_text = briefing->text;
    if (!morning)
        if (const std::optional<std::string> moved = what_moved(state, today->key))
            base_text = *moved + "\n" + base_text;

    const std::string lead = brief_lead(base_text);
    std::vector<std::string> lines = brief_notch_lines(base_text);
    std::string extra;
    if (morning) {
        MorningAdditions added = morning_additions(state, now, today->key);
        if (added.three_things) prepend(lines, std::move(*added.three_things));
        if (added.still_open) {
            extra = *added.still_open;
            lines.push_back(std::move(*added.still_open));
        }
        if (added.gone_quiet) lines.push_back(std::move(*added.gone_quiet));
    }
    const std::string title = morning ? "Your morning brief" : "Your day so far";
    const std::string body =
        fmt::format("{}. {}", lead, extra.empty() ? std::string(kClosing) : extra);
    if (out.notify) out.notify(title, body);
    if (out.notch) out.notch("brief", title, lines);
    KV_INFO(kLog, "brief: {} notification sent", kind);
    return true;
}

void forget_last_brief() {
    base::lock(last_brief())->reset();
}

}  // namespace kv::engine
