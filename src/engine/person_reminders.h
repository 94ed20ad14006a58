// Reminders before calendar meetings: a few minutes before a meeting starts (5 minutes or more,
// less than 21), the user is told what they still owe each of its first three attendees and
// when they last had to do with them, as a desktop notification and a notch card
// ("reminder"); the meeting's preparation question is answered in the background into Ask's
// answer cache. At most one run a minute, each event reminded once per run of the program
// (the last 200 are remembered).
//
// Runs on the memory-engine thread. Its clock and its list of reminded events are process-wide,
// each behind its own lock, taken briefly and never with another; the Store lock once per
// event; the calendar helper, the outlets and the Ask pipeline run with none of them held.
#pragma once

#include <cstdint>

#include "engine/ask_env.h"
#include "engine/daily_brief.h"
#include "engine/day_briefing.h"
#include "state/fwd.h"

namespace kv::engine {

inline constexpr size_t kRemindedEventsKept = 200;
inline constexpr int64_t kReminderLeastLeadMs = 300'000;
inline constexpr int64_t kReminderMostMinutes = 20;

// One reminder pass: the settings gate (`calendarEnabled` and `meetingNotifications`), the
// minute's pace, then the events of the next hour.
void person_reminders(state::AppState& state, const WriterEnv& env, const AskEnv& ask,
                      const BriefOutlets& out);

// Forgets the pace and the reminded events (as a restart does).
void forget_person_reminders();

}  // namespace kv::engine
