#include "engine/prompt_pieces.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

#include "base/local_days.h"
#include "base/lock.h"
#include "state/app_state.h"

namespace kv::engine {
namespace {

constexpr std::array<std::string_view, 7> kWeekdayLabels = {"Mon", "Tue", "Wed", "Thu",
                                                            "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 12> kMonthLabels = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string joined(std::span<const std::string> texts, std::string_view separator) {
    return fmt::format("{}", fmt::join(texts, separator));
}

// The window's length; one that does not fit in 64 bits counts as the longest.
int64_t span_of(const store::TimeWindow& window) {
    int64_t span = 0;
    if (__builtin_sub_overflow(window.to, window.from, &span))
        return std::numeric_limits<int64_t>::max();
    return span;
}

std::string window_clause(const QuestionConstraints& c, const store::TimeWindow& window) {
    const int64_t span = span_of(window);
    const std::string_view rule =
        span < kMonthlyRuleFromMs
            ? "a total for a longer period (annual, monthly), an old balance or a plan is not "
              "what happened in the window"
        : span < kAnnualRuleFromMs
            ? "a monthly total for this month is exactly what is asked"
            : "an annual or year-to-date total for this year is exactly what is asked";
    return fmt::format(
        "the time window is {} ({} to {}): only what happened or was recorded inside it counts; {}",
        c.phrase.empty() ? std::string_view("as stated") : std::string_view(c.phrase),
        base::local_day(window.from), base::local_day(window.to - 1), rule);
}

std::string amount_clause(const QuestionConstraints& c) {
    std::string clause =
        "it asks for an amount or count: give the figure a source states for what was asked, "
        "naming what it "
        "covers and its date; if the only figures are for a different period or thing, say so "
        "first and then "
        "name them.";
    if (c.window && span_of(*c.window) > kManyDaysAboveMs)
        clause +=
            " The window spans many days: when a source states a total for that span (an annual or "
            "monthly "
            "spending figure), lead with it and mention single orders after; otherwise list the "
            "individual "
            "amounts with their dates and give their sum, saying it is the sum of what was "
            "captured.";
    return clause;
}

bool all_digits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string constraints_text(const QuestionConstraints& c) {
    std::vector<std::string> clauses;
    if (c.window) clauses.push_back(window_clause(c, *c.window));
    if (!c.people.empty())
        clauses.push_back(fmt::format(
            "it is about {}: only what they said, did or were told counts, not what others did",
            joined(c.people, " and ")));
    if (c.amount) clauses.push_back(amount_clause(c));
    if (!c.stated.empty())
        clauses.push_back(fmt::format(
            "the sources state the answer outright: {}. The first sentence gives exactly this "
            "figure or fact with "
            "its citation; other amounts (single orders, invoices, parts) come after it, if at all",
            joined(c.stated, " · ")));
    if (clauses.empty()) return {};
    return fmt::format(
        "CONSTRAINTS: {}. If the sources hold nothing that satisfies these, the first sentence "
        "says so.",
        joined(clauses, "; "));
}

std::string when_label(int64_t instant, int64_t now) {
    const std::string datetime = base::local_datetime(instant);
    const size_t blank = datetime.find(' ');
    const std::string_view date = std::string_view(datetime).substr(0, blank);
    const std::string_view time = std::string_view(datetime).substr(blank + 1);
    const int64_t days_back = local_day_number(now) - local_day_number(instant);
    if (days_back == 0) return fmt::format("today {}", time);
    if (days_back == 1) return fmt::format("yesterday {}", time);
    if (days_back >= 2 && days_back <= 6)
        return fmt::format("{} {} {}", kWeekdayLabels[local_weekday(instant)],
                           month_day_label(date), time);
    return month_day_label(date);
}

std::string month_day_label(std::string_view day) {
    // YYYY-MM-DD, where a year after 9999 has more digits.
    const size_t size = day.size();
    if (size < 10 || day[size - 3] != '-' || day[size - 6] != '-') return std::string(day);
    const std::string_view year = day.substr(0, size - 6);
    const std::string_view month = day.substr(size - 5, 2);
    std::string_view day_of_month = day.substr(size - 2);
    if (!all_digits(year) || !all_digits(month) || !all_digits(day_of_month))
        return std::string(day);
    const int month_number = (month[0] - '0') * 10 + (month[1] - '0');
    if (month_number < 1 || month_number > 12) return std::string(day);
    if (day_of_month.starts_with('0')) day_of_month.remove_prefix(1);
    return fmt::format("{} {} {}", day_of_month, kMonthLabels[month_number - 1], year);
}

std::vector<AskTurn> history_turns(std::span<const store::Message> messages) {
    std::vector<AskTurn> turns;
    std::optional<std::string> pending;
    for (const store::Message& message : messages) {
        if (message.role == "user") {
            pending = message.content;
        } else if (message.role == "assistant" && pending) {
            turns.push_back(AskTurn{std::move(*pending), message.content});
            pending.reset();
        }
    }
    if (turns.size() > kHistoryTurns) turns.erase(turns.begin(), turns.end() - kHistoryTurns);
    return turns;
}

std::vector<AskTurn> conversation_history(state::AppState& state, int64_t conversation_id) {
    Result<std::vector<store::Message>> messages =
        base::lock(state.store)->conversation_messages(conversation_id);
    if (!messages) return {};
    return history_turns(*messages);
}

}  // namespace kv::engine
