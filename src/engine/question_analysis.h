// Question analysis: what kind of answer a question wants (with the style sentence the answer
// prompt gives for it), which span of time it is about, and what else restricts the answer.
// Plain prefix, substring and word tests on the lower-cased question (full Unicode lower-casing),
// in a fixed order where the first match wins; no model, no store.
//
// Local days follow base/local_days.h: each instant with its own offset from UTC, so a named
// day (yesterday, a weekday, "3 days ago") runs from its local midnight to the next one (23 or
// 25 hours across a clock change), weeks and months start at local midnights, while spans
// given in hours or as N times a unit ("last night", "the last 3 days") keep their length.
//
// Pure functions of their arguments (`now` is the caller's instant, ms since 1970); the
// time-zone rules are read on every call. Safe from any thread, no lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/memory_search.h"

namespace kv::engine {

// The kind of answer a question asks for; it sets the answer style and the pipeline's budgets.
enum class AnswerKind { Specific, When, List, Person, Story, Summary, Owed };

// The style sentence that follows "ANSWER STYLE: " in the answer prompt.
[[nodiscard]] std::string_view style_hint(AnswerKind kind);

struct AnswerStyle {
    AnswerKind kind = AnswerKind::Specific;
    std::string_view hint;                    // style_hint(kind), a fixed text
    std::optional<store::TimeWindow> window;  // [from, to)
};

// What the question restricts the answer to; the CONSTRAINTS line of the prompt is made of it.
struct QuestionConstraints {
    std::optional<store::TimeWindow> window;
    std::string phrase;  // the day phrase the question uses ("today", "last week"), or empty
    std::vector<std::string> people;  // given by the caller
    std::vector<std::string> stated;  // what the sources state outright; the caller fills it
    bool amount = false;              // it asks for an amount, a count or a duration
};

// The kind, its hint and the window time_window finds in the lower-cased question.
[[nodiscard]] AnswerStyle answer_style(std::string_view question, int64_t now);

// The window that a time phrase of the question names (the question already lower-cased), or
// none. An N whose span does not fit in 64-bit milliseconds names nothing.
[[nodiscard]] std::optional<store::TimeWindow> time_window(std::string_view lower_question,
                                                           int64_t now);

// The constraints of the question: its window and day phrase, the caller's names, the amount
// flag; `stated` empty.
[[nodiscard]] QuestionConstraints question_constraints(std::string_view question, int64_t now,
                                                       std::vector<std::string> people);

// The instant at which the local day of `instant` began (the first instant of the day when the
// clocks skipped its midnight).
[[nodiscard]] int64_t local_midnight(int64_t instant);
// The local day number of `instant`: days since 1970-01-01 on the local calendar.
[[nodiscard]] int64_t local_day_number(int64_t instant);
// The local weekday of `instant`: 0 = Monday ... 6 = Sunday.
[[nodiscard]] int64_t local_weekday(int64_t instant);
// The local midnight that starts the date; a day or month past its range runs on into the
// next (day 0 is the last day of the month before).
[[nodiscard]] int64_t local_date_ms(int64_t year, int64_t month, int64_t day);
// The local midnight that starts local day `day` (days since 1970-01-01 on the local
// calendar); none when it lies beyond 64-bit milliseconds.
[[nodiscard]] std::optional<int64_t> checked_day_start(int64_t day);

}  // namespace kv::engine
