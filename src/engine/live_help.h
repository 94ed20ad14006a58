// Live meeting help: while a recording runs and its live transcript has grown by 220
// characters since the last look, the newest stretch goes to the model, which names the
// questions put to the user, decisions, commitments, dates and topics; they go to the pill's
// live feed ("pill-live") and, with what the memory holds on the topics, to the notch as
// "Meeting help". A step of the memory engine's passes; no lock is held across the model call.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/value.h"
#include "meetings/pill_feed.h"
#include "runtime/target.h"
#include "state/fwd.h"

namespace kv::engine {

inline constexpr size_t kHelpStepChars = 220;
inline constexpr size_t kHelpTranscriptChars = 1'400;
inline constexpr uint32_t kHelpTokens = 220;
inline constexpr size_t kHelpLines = 7;
inline constexpr int64_t kRecallBeforeMs = 300'000;

[[nodiscard]] json::Value live_help_schema();
[[nodiscard]] std::string_view live_help_prompt();

// A memory from before `cutoff` about the topic, for the pill.
[[nodiscard]] std::optional<meetings::PillRecall> pill_live_recalls(state::AppState& state,
                                                                    std::string_view topic,
                                                                    int64_t cutoff);

using HelpTarget = std::function<Result<runtime::ModelTarget>(std::string_view model)>;

// One step with a given target chooser at `now`; true when the model was asked and answered.
bool live_meeting_help(state::App& app, state::AppState& state, const HelpTarget& target,
                       int64_t now);
// The same with the program's own target (the purpose "write") and clock.
bool live_meeting_help(state::App& app, state::AppState& state);

// The help mark back to 0 (tests).
void reset_help_mark();

}  // namespace kv::engine
