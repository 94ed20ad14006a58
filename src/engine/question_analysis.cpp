#include "engine/question_analysis.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <limits>
#include <span>

#include "base/local_days.h"
#include "base/unicode.h"
#include "store/local_day_function.h"

namespace kv::engine {
namespace {

constexpr int64_t kDayMs = 86'400'000;
constexpr int64_t kHourMs = 3'600'000;

using Phrases = std::span<const std::string_view>;

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

bool contains_any(std::string_view text, Phrases parts) {
    for (std::string_view part : parts)
        if (contains(text, part)) return true;
    return false;
}

bool starts_with_any(std::string_view text, Phrases prefixes) {
    for (std::string_view prefix : prefixes)
        if (text.starts_with(prefix)) return true;
    return false;
}

// ---- Answer kinds ---------------------------------------------------------------------------

constexpr std::array<std::string_view, 4> kPersonStarts = {"who is", "who's", "who was", "who are"};
constexpr std::array<std::string_view, 3> kPersonParts = {"tell me about ", "what do i know about ",
                                                          "profile of "};
constexpr std::array<std::string_view, 9> kStoryParts = {
    "what happened", "history of", "timeline",     "how did",          "how has",
    "progress on",   "status of",  "where are we", "where do we stand"};
constexpr std::array<std::string_view, 10> kOwedParts = {
    "what should i", "follow up", "to do",    "todo",      "pending",
    "waiting on",    "owe",       "promised", "next step", "action item"};
constexpr std::array<std::string_view, 5> kListStarts = {"list", "all the", "which ", "how many",
                                                         "every "};
constexpr std::array<std::string_view, 4> kListParts = {" list ", " all the ", "everything about",
                                                        "everyone "};
constexpr std::array<std::string_view, 6> kSummaryStarts = {
    "summarize", "summarise", "sum up", "brief me", "recap", "catch me up"};
constexpr std::array<std::string_view, 3> kSummaryParts = {"summary of", "overview of", "in short"};
constexpr std::array<std::string_view, 4> kWhenStarts = {"when", "what time", "how long ago",
                                                         "last time"};
constexpr std::array<std::string_view, 4> kWhenParts = {"when did", "when was", "when is",
                                                        "what day"};

struct KindRule {
    AnswerKind kind;
    Phrases starts;  // tested on the question without its leading white space
    Phrases parts;   // tested anywhere, also inside longer words
};

// In the order of the tests: the first rule that holds gives the kind.
const std::array<KindRule, 6> kKindRules = {{
    {AnswerKind::Person, kPersonStarts, kPersonParts},
    {AnswerKind::Story, {}, kStoryParts},
    {AnswerKind::Owed, {}, kOwedParts},
    {AnswerKind::List, kListStarts, kListParts},
    {AnswerKind::Summary, kSummaryStarts, kSummaryParts},
    {AnswerKind::When, kWhenStarts, kWhenParts},
}};

AnswerKind kind_of(std::string_view lower) {
    const std::string_view start = base::trim_start(lower);
    for (const KindRule& rule : kKindRules)
        if (starts_with_any(start, rule.starts) || contains_any(lower, rule.parts))
            return rule.kind;
    return AnswerKind::Specific;
}

// ---- Local days -----------------------------------------------------------------------------

constexpr int64_t floor_mod(int64_t a, int64_t b) {
    const int64_t r = a % b;
    return r < 0 ? r + b : r;
}

}  // namespace

// The day's noon with the offset in force there is surely inside the day, whatever the clocks
// did that night; its day start is the midnight (or the first instant after a skipped one).
std::optional<int64_t> checked_day_start(int64_t day) {
    int64_t noon = 0;
    if (__builtin_mul_overflow(day, kDayMs, &noon) ||
        __builtin_add_overflow(noon, kDayMs / 2, &noon))
        return std::nullopt;
    const int64_t offset_ms = base::utc_offset_seconds(noon / 1'000) * 1'000;
    int64_t inside = 0;
    if (__builtin_sub_overflow(noon, offset_ms, &inside)) return std::nullopt;
    return store::local_day_start_ms(inside);
}

namespace {

int64_t day_start(int64_t day) {
    return checked_day_start(day).value_or(day < 0 ? std::numeric_limits<int64_t>::min()
                                                   : std::numeric_limits<int64_t>::max());
}

std::optional<store::TimeWindow> whole_days(int64_t first_day, int64_t days) {
    int64_t end_day = 0;
    if (__builtin_add_overflow(first_day, days, &end_day)) return std::nullopt;
    const std::optional<int64_t> from = checked_day_start(first_day);
    const std::optional<int64_t> to = checked_day_start(end_day);
    if (!from || !to) return std::nullopt;
    return store::TimeWindow{*from, *to};
}

// ---- Time phrases ---------------------------------------------------------------------------

constexpr std::array<std::string_view, 4> kYearMonthParts = {"this year", "last year", "this month",
                                                             "last month"};
constexpr std::array<std::string_view, 3> kTodayParts = {"today", "this morning", "this afternoon"};
constexpr std::array<std::string_view, 7> kWeekdays = {
    "monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};
constexpr std::array<std::string_view, 12> kMonths = {
    "january", "february", "march",     "april",   "may",      "june",
    "july",    "august",   "september", "october", "november", "december"};

// A whole number as written: an optional sign, then decimal digits only, within 64 bits.
std::optional<int64_t> whole_number(std::string_view word) {
    std::string_view digits = word;
    if (digits.starts_with('+') || digits.starts_with('-')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    if (word.starts_with('+')) word.remove_prefix(1);
    int64_t value = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
    return value;
}

std::string_view without_trailing(std::string_view word, char c) {
    while (word.ends_with(c)) word.remove_suffix(1);
    return word;
}

// "3 days ago" (whole local days, weeks of 7 and months of 30, from the local midnight of that
// many days back) and "last 3 days" / "past 2 hours" (that length back from now, up to the end
// of today). A word that does not fit goes on to the next; an N whose span overflows 64-bit
// milliseconds gives nothing.
std::optional<store::TimeWindow> scanned_window(std::string_view lower, int64_t now,
                                                int64_t today_day, int64_t tomorrow) {
    const std::vector<std::string_view> words = base::split_white_space(lower);
    for (size_t i = 0; i < words.size(); ++i) {
        if (words[i] == "ago" && i >= 2) {
            const std::optional<int64_t> n = whole_number(words[i - 2]);
            const std::string_view unit = without_trailing(words[i - 1], 's');
            const int64_t unit_days = unit == "day"     ? 1
                                      : unit == "week"  ? 7
                                      : unit == "month" ? 30
                                                        : 0;
            int64_t span_ms = 0;
            if (!n || unit_days == 0 || __builtin_mul_overflow(*n, unit_days * kDayMs, &span_ms))
                continue;
            int64_t first_day = 0;
            if (__builtin_sub_overflow(today_day, *n * unit_days, &first_day)) continue;
            if (auto window = whole_days(first_day, unit_days)) return window;
            continue;
        }
        if ((words[i] == "last" || words[i] == "past") && i + 2 < words.size()) {
            const std::optional<int64_t> n = whole_number(words[i + 1]);
            const std::string_view unit =
                without_trailing(without_trailing(words[i + 2], ','), 's');
            const int64_t unit_ms = unit == "month"  ? 30 * kDayMs
                                    : unit == "week" ? 7 * kDayMs
                                    : unit == "hour" ? kHourMs
                                    : unit == "day"  ? kDayMs
                                                     : 0;
            int64_t span_ms = 0;
            int64_t from = 0;
            if (!n || unit_ms == 0 || __builtin_mul_overflow(*n, unit_ms, &span_ms) ||
                __builtin_sub_overflow(now, span_ms, &from))
                continue;
            return store::TimeWindow{from, tomorrow};
        }
    }
    return std::nullopt;
}

}  // namespace

std::string_view style_hint(AnswerKind kind) {
    switch (kind) {
        case AnswerKind::Specific:
            return "Give the specific answer first (exact number, date or name), then one sentence "
                   "of context.";
        case AnswerKind::When:
            return "Lead with the date and time (and how long ago), then what happened in a "
                   "sentence.";
        case AnswerKind::List:
            return "A short list is fine here: one line per item with the detail that qualifies it "
                   "(a date, an "
                   "amount), ending with its citation, in date order when there are dates. Decide "
                   "what qualifies "
                   "before writing: only items that meet the question's condition go in, and "
                   "nothing else; no "
                   "notes, asides or corrections after the list. Be complete across the memories "
                   "given, no "
                   "padding.";
        case AnswerKind::Person:
            return "Describe who they are to the user: role, organisation, what you worked on "
                   "together, the "
                   "latest contact, anything open.";
        case AnswerKind::Story:
            return "Tell it in order, oldest to newest, with dates, in a few sentences; end with "
                   "where it stands "
                   "now.";
        case AnswerKind::Summary:
            return "Pull the memories together into a short synthesis; lead with what matters "
                   "most.";
        case AnswerKind::Owed:
            return "\"Owe\", \"pending\" and \"follow up\" mean commitments and promises (things "
                   "to send, confirm, "
                   "call, deliver), not money unless money is named. Answer from the open tasks "
                   "and the "
                   "memories: list what is open or owed, who to, and by when if known, one line "
                   "each with "
                   "citations; say when nothing is pending.";
    }
    return {};
}

AnswerStyle answer_style(std::string_view question, int64_t now) {
    const std::string lower = base::to_lower(question);
    const AnswerKind kind = kind_of(lower);
    return AnswerStyle{kind, style_hint(kind), time_window(lower, now)};
}

std::optional<store::TimeWindow> time_window(std::string_view q, int64_t now) {
    const int64_t today_day = local_day_number(now);
    const int64_t today = local_midnight(now);
    const int64_t tomorrow = day_start(today_day + 1);

    if (contains_any(q, kYearMonthParts)) {
        const base::LocalYmd date = base::local_ymd(now);
        const bool back = contains(q, "last year") || contains(q, "last month");
        if (contains(q, "year")) {
            if (back)
                return store::TimeWindow{local_date_ms(date.year - 1, 1, 1),
                                         local_date_ms(date.year, 1, 1)};
            return store::TimeWindow{local_date_ms(date.year, 1, 1), tomorrow};
        }
        // Month 0 is December of the year before.
        if (back)
            return store::TimeWindow{local_date_ms(date.year, date.month - 1, 1),
                                     local_date_ms(date.year, date.month, 1)};
        return store::TimeWindow{local_date_ms(date.year, date.month, 1), tomorrow};
    }
    if (contains(q, "yesterday")) return store::TimeWindow{day_start(today_day - 1), today};
    if (contains_any(q, kTodayParts)) return store::TimeWindow{today, tomorrow};
    if (contains(q, "last night"))
        return store::TimeWindow{today - 7 * kHourMs, today + 4 * kHourMs};

    const int64_t weekday = floor_mod(today_day + 3, 7);
    const int64_t monday = today_day - weekday;
    if (contains(q, "this week")) return store::TimeWindow{day_start(monday), tomorrow};
    if (contains(q, "last week"))
        return store::TimeWindow{day_start(monday - 7), day_start(monday)};

    for (size_t asked = 0; asked < kWeekdays.size(); ++asked) {
        const std::string_view name = kWeekdays[asked];
        if (!contains(q, fmt::format("on {}", name)) &&
            !contains(q, fmt::format("last {}", name)) && !contains(q, fmt::format("{}'s", name)))
            continue;
        // The most recent such day before today: a week back when today is that weekday.
        const int64_t back = floor_mod(weekday - static_cast<int64_t>(asked), 7);
        const int64_t day = today_day - (back == 0 ? 7 : back);
        return store::TimeWindow{day_start(day), day_start(day + 1)};
    }

    const base::LocalYmd date = base::local_ymd(now);
    for (size_t index = 0; index < kMonths.size(); ++index) {
        const std::string_view name = kMonths[index];
        if (!contains(q, fmt::format("in {}", name)) &&
            !contains(q, fmt::format("during {}", name)))
            continue;
        const auto month = static_cast<int64_t>(index) + 1;
        const int64_t year = month <= date.month ? date.year : date.year - 1;
        return store::TimeWindow{local_date_ms(year, month, 1), local_date_ms(year, month + 1, 1)};
    }

    return scanned_window(q, now, today_day, tomorrow);
}

QuestionConstraints question_constraints(std::string_view question, int64_t now,
                                         std::vector<std::string> people) {
    static constexpr std::array<std::string_view, 12> kDayPhrases = {
        "today",     "yesterday", "this morning", "this afternoon", "tonight",   "last night",
        "this week", "last week", "this month",   "last month",     "this year", "last year"};
    static constexpr std::array<std::string_view, 7> kAmountParts = {
        "how much",         "how many", "what was the total", "what did i spend", "what did i pay",
        "what did it cost", "how long"};

    const std::string lower = base::to_lower(question);
    QuestionConstraints constraints;
    constraints.window = time_window(lower, now);
    for (std::string_view phrase : kDayPhrases) {
        if (contains(lower, phrase)) {
            constraints.phrase = phrase;
            break;
        }
    }
    constraints.people = std::move(people);
    constraints.amount = contains_any(lower, kAmountParts);
    return constraints;
}

int64_t local_midnight(int64_t instant) {
    return store::local_day_start_ms(instant);
}

int64_t local_day_number(int64_t instant) {
    const base::LocalYmd date = base::local_ymd(instant);
    return base::days_from_civil(date.year, date.month, date.day);
}

int64_t local_weekday(int64_t instant) {
    return floor_mod(local_day_number(instant) + 3, 7);
}

int64_t local_date_ms(int64_t year, int64_t month, int64_t day) {
    return day_start(base::days_from_civil(year, month, day));
}

}  // namespace kv::engine
