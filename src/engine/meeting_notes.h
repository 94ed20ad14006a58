// The notes of a finished meeting: its stored transcript sent to the model with an answer
// schema (summary, key points, decisions, open questions, action items), the answer rendered
// as Markdown and stored on the meeting's row with its attendees.
//
// Runs on its caller's thread (a meeting's thread "transcribe", the `meeting_notes` command's
// thread) and blocks for the whole model call; the Store and Settings locks are taken one at
// a time for one operation each, none during the call.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/value.h"
#include "runtime/target.h"
#include "state/fwd.h"
#include "vault/vault.h"

namespace kv::engine {

inline constexpr size_t kNotesTranscriptBudget = 60'000;
inline constexpr size_t kNotesShortestTranscript = 80;
inline constexpr uint32_t kNotesTokens = 900;

// " 'You' in the transcript is {name}."
[[nodiscard]] std::string transcript_you_note(std::string_view name);
// "notes were not readable: {error}"
[[nodiscard]] std::string notes_unreadable(std::string_view error);
// The strings of the array under `key` of an object, trimmed, kept when they then have four
// characters or more; anything else gives none.
[[nodiscard]] std::vector<std::string> json_string_list(const json::Value& value,
                                                        std::string_view key);
// One action item as a line: "{who}: {what} (by {when})", the who and the when left out where
// the what already says them; none when the what is shorter than four characters.
[[nodiscard]] std::optional<std::string> action_item_line(const json::Value& item);

// The transcript as sent: whole up to 14,000 characters, else its first 5,000, the 4,000
// around the middle and the last 5,000 with "\n[…]\n" between.
[[nodiscard]] std::string notes_transcript(std::string_view transcript);
[[nodiscard]] json::Value notes_schema();
// The system text for a user named `name` (none: no note on the name), before the note on the
// user that every system prompt ends with.
[[nodiscard]] std::string notes_system_text(const std::optional<std::string>& name);
// The answer rendered as Markdown, trimmed; empty when there is nothing to note.
[[nodiscard]] std::string render_notes(const json::Value& answer);

// Chooses where the model call goes, with the Settings model (copied before the call).
using NotesTarget = std::function<Result<runtime::ModelTarget>(std::string_view model)>;

// The whole job with a given target chooser; answers the stored notes.
[[nodiscard]] Result<std::string> write_meeting_notes(state::AppState& state, int64_t meeting_id,
                                                      const NotesTarget& target);
// The program's own choice of model for the notes (the purpose "ask").
[[nodiscard]] NotesTarget program_notes_target(state::AppState& state, vault::Vault& vault);
// The whole job with that choice.
[[nodiscard]] Result<std::string> meeting_notes(state::AppState& state, vault::Vault& vault,
                                                int64_t meeting_id);

}  // namespace kv::engine
