// The day briefing: a few paragraphs that the model writes from one local day's memories, open
// commitments, time per program and the computed observations, with numbered citations of the
// memories it used, stored in the recaps table under the day's key ("YYYY-MM-DD"). The writer
// answers a stored row, or writes the day anew; `morning_recap` is the memory engine's step
// that makes sure the previous day has its briefing from 06:00.
//
// A row written before its period ended is provisional: once the period is over, a request
// without force writes it anew (a recap asked for at 08:00, or a quiet row stored at noon,
// does not stay the day's briefing for good). When that rewrite fails the stored row is
// answered, and the failure is kept beside it for the loop's steps to count.
//
// The writers run on their caller's thread (the memory engine, a recap request's thread, the
// briefs) and block for the whole model call. The Store and Settings locks are taken one at a
// time for one lookup, query group or write each, never during the model call, which counts in
// `AppState::writing` while it runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/lock.h"
#include "base/result.h"
#include "engine/ask_records.h"
#include "runtime/stream.h"
#include "runtime/target.h"
#include "state/fwd.h"
#include "vault/vault.h"

namespace kv::store {
struct Recap;
}

namespace kv::engine {

inline constexpr std::string_view kQuietDay = "A quiet day: nothing was captured.";
inline constexpr uint32_t kBriefingTokens = 450;
inline constexpr uint32_t kBriefingCards = 14;
inline constexpr int64_t kMorningRecapFromMinute = 360;  // 06:00 on the wall clock
inline constexpr std::chrono::seconds kRecapFailurePause{1'800};

// The system text of the briefing and review writers, before the note on the user.
inline constexpr std::string_view kBriefingInstructions =
    "Write a short morning briefing for the person you are talking to, from their own memories of "
    "the previous "
    "day: what they worked on, decisions and numbers that came up, open commitments, and the "
    "people they dealt "
    "with. Speak to them as \"you\". Lead with the one or two things that mattered most. Cite "
    "memories inline as "
    "[1], [2]. Four short paragraphs at most, plain prose: no headings, no bullet lists, no "
    "markdown, no "
    "preamble. If the day was quiet, say so in one line.";

// What the writers reach outside the store: the clocks and where a call goes.
struct WriterEnv {
    std::function<int64_t()> now;  // ms since 1970
    std::function<std::chrono::steady_clock::time_point()> monotonic;
    // Where a call goes for the Settings `model`, or the sentence why nowhere.
    std::function<Result<runtime::ModelTarget>(std::string_view model)> target;
};

// The program's: base::now_ms, the steady clock, model_target for writing.
[[nodiscard]] WriterEnv writer_env(state::AppState& state, vault::Vault& vault);

// A briefing or recap as a writer answers it.
struct WrittenRecap {
    std::string text;
    std::vector<AskSource> sources;
    // Set when a provisional stored row came back because writing it anew failed: that error.
    std::optional<std::string> rewrite_error;
    bool operator==(const WrittenRecap&) const = default;
};

// Source n of a writer's prompt: a copy of the memory card.
[[nodiscard]] AskSource card_source(uint64_t n, const store::MemoryCard& card);

// " The person is {name}."
[[nodiscard]] std::string person_line(std::string_view name);

// Whether a request without force answers the stored row as it is: the row was written once
// its period had ended, or the period is not over yet.
[[nodiscard]] bool stored_row_holds(const store::Recap& row, int64_t period_end, int64_t now);

// The stored row as a writer answers it: its text, its sources read back (none when they do
// not read), the text sent to the sink as one piece.
[[nodiscard]] WrittenRecap stored_recap(const store::Recap& row, const runtime::TokenFn& sink);

// The model's answer cleaned: citations outside 1..n dropped, Markdown marks removed, and the
// sources it cites kept (all when it cites none), in order with their numbers.
[[nodiscard]] WrittenRecap cleaned_answer(std::string_view answer, std::vector<AskSource> sources);

// A loop step's pause after a failure: half an hour on the steady clock. Process-wide, behind
// its own lock, taken only to read or set it.
class StepPause {
  public:
    [[nodiscard]] bool holds(std::chrono::steady_clock::time_point now);
    void start(std::chrono::steady_clock::time_point now);
    void forget();

  private:
    base::Guarded<std::optional<std::chrono::steady_clock::time_point>> failed_at_;
};

// The writers' model call: the briefing system text and `user`, streamed to `sink`, counted in
// `AppState::writing` while it runs.
[[nodiscard]] Result<std::string> writer_call(state::AppState& state,
                                              const runtime::ModelTarget& target,
                                              std::string_view user, uint32_t max_tokens,
                                              const runtime::TokenFn& sink);

// The request of a period without force answered from its stored row when that holds;
// otherwise `write` runs, and when it fails over a provisional row, that row comes back with
// the failure beside it.
using WriteRecap = std::function<Result<WrittenRecap>()>;
[[nodiscard]] Result<WrittenRecap> stored_or_written(state::AppState& state, const WriterEnv& env,
                                                     std::string_view key, int64_t period_end,
                                                     bool force, const runtime::TokenFn& sink,
                                                     const WriteRecap& write);

// The day holding `t`: its stored row unless `force` (or a provisional one once the day is
// over), else written anew; a day without memory cards or open tasks is stored as quiet
// without a model call. Every piece of the answer goes to `sink` as it arrives.
[[nodiscard]] Result<WrittenRecap> write_day_briefing(state::AppState& state, const WriterEnv& env,
                                                      int64_t t, bool force,
                                                      const runtime::TokenFn& sink);

// The memory engine's step: from 06:00 on the wall clock (also on the days the clocks change),
// the previous day's briefing when it has no final row yet; half an hour's pause after a
// failure. Whether it wrote (or found) one.
[[nodiscard]] bool morning_recap(state::AppState& state, const WriterEnv& env);

// Forgets the step's last failure (as a restart does).
void forget_recap_failure();

}  // namespace kv::engine
