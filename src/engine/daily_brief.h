// The morning and evening briefs: twice a day, at the local times of the Settings'
// `morningBriefAt` and `eveningBriefAt` ("HH:MM"; empty: off), the memory engine tells the user
// where their work stands, as a desktop notification and a notch card ("brief"). The morning
// brief leads with the previous day's briefing and adds today's three things, commitments open
// for more than a week and people gone quiet; the evening brief writes today's briefing anew
// and opens with how many of the day's top signals were done. Each kind fires at most once a
// local day: the last brief started is kept in memory behind its own lock, and each kind's day
// in the database (sent_marks.h), both set before any other work, so that neither a brief that
// fails nor a restart tries it again that day. The briefs' times are wall-clock times, also
// on the days the clocks change.
//
// Runs on the memory-engine thread; takes the Settings lock, its own lock and the Store lock
// one at a time, none while the briefing writer or the outlets run.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/day_briefing.h"
#include "state/fwd.h"
#include "store/signal.h"

namespace kv::engine {

inline constexpr int64_t kBriefWindowMinutes = 90;
inline constexpr size_t kBriefLineChars = 160;
inline constexpr int64_t kStillOpenAfterMs = 604'800'000;

// Where a brief is announced: a desktop notification (title, body) and a notch card.
struct BriefOutlets {
    std::function<void(std::string_view title, std::string_view body)> notify;
    std::function<void(std::string_view kind, std::string_view title,
                       const std::vector<std::string>& lines)>
        notch;
};

// True when `time` reads as "{hour}:{minute}" (each a signed decimal number within 64 bits,
// no range check) and the minute of the day lies in the 90 minutes from hour × 60 + minute.
[[nodiscard]] bool brief_due(int64_t minute_of_day, std::string_view time);

// The signals ranked 3 or better that are not noise, in their order.
[[nodiscard]] std::vector<const store::Signal*> without_noise(
    std::span<const store::Signal> signals);

// Inserts `line` at the front.
void prepend(std::vector<std::string>& lines, std::string line);

// The part of a brief's text before its first "." or line break, trimmed, cut to 160 characters.
[[nodiscard]] std::string brief_lead(std::string_view text);

// One pass of the briefs at the writer environment's clock; whether a brief was announced.
bool daily_brief(state::AppState& state, const WriterEnv& env, const BriefOutlets& out);

// Forgets the last brief started in memory (as a restart does; the database keeps its mark).
void forget_last_brief();

}  // namespace kv::engine
