// Questions about the screen: the window that was in front when the recall overlay opened is
// the main source, cited as [S]; up to four kept memories and six facts that match the
// question and the window's title add what the screen does not say. The answer streams piece
// by piece to the sink and comes back with the memory sources it cites.
//
// The window's text passes the same cleaning as every stored snapshot (card numbers, secrets,
// and contacts when `redactContacts` is on) before it is cut and before any model sees it.
// No scope check, no figures check, no follow-up questions, no answer cache, no retry.
//
// Runs on the caller's thread (the "ask-screen" thread); takes the screen-context, Settings
// and Store locks one at a time for one copy or one call each, and none across the embedding
// or the model call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "engine/ask_env.h"
#include "engine/ask_records.h"
#include "engine/ask_turn.h"
#include "runtime/stream.h"
#include "state/fwd.h"

namespace kv::engine {

inline constexpr std::string_view kNothingOnScreen =
    "Nothing readable was on screen when Kovalune opened. Bring the window in front and press the "
    "shortcut "
    "again.";

// The screen excerpt's length in characters: 9,000 on a computer with 16 GiB or more, else 6,000.
inline constexpr size_t kScreenChars = 6'000;
inline constexpr size_t kLargeScreenChars = 9'000;

struct ScreenAnswer {
    std::string answer;
    std::vector<AskSource> sources;
};

// The first `chars` characters (Unicode scalar values, never a split one) of the text with
// every line feed turned into a blank.
[[nodiscard]] std::string screen_excerpt(std::string_view text, size_t chars);

// The instruction that opens the system text (the note on the user follows it).
[[nodiscard]] std::string_view screen_instruction();

// Answers `question` about the stored screen context; every piece of the answer goes to
// `sink` as it arrives. The history's last three turns are used.
[[nodiscard]] Result<ScreenAnswer> ask_about_screen(state::AppState& state, const AskEnv& env,
                                                    std::string_view question,
                                                    const std::vector<AskTurn>& history,
                                                    const runtime::TokenFn& sink);

}  // namespace kv::engine
