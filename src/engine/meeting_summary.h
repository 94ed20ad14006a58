// A meeting as one Markdown document (title, time, attendees, notes, what its memory says,
// open tasks, optionally the transcript, a closing line), and the Markdown copies that meeting
// processing and the recaps write under the Settings' `markdownFolder`.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "state/fwd.h"

namespace kv::engine {

inline constexpr std::string_view kProductAddress = "https://kovalune.app";
inline constexpr size_t kSummaryTranscriptBudget = 200'000;

// The document, built under one hold of the Store lock; "no such meeting" for an unknown id.
[[nodiscard]] Result<std::string> meeting_summary(state::AppState& state, int64_t meeting_id,
                                                  bool transcript);

// The text with every "/", ":" and "\" made "-".
[[nodiscard]] std::string file_safe_name(std::string_view text);

// Writes `body` as {markdownFolder}/Kovalune/{kind}/{file-safe title}.md, replacing an earlier
// copy; nothing when the folder setting is blank. Failures are logged, never answered.
void save_markdown_copy(state::AppState& state, std::string_view kind, std::string_view title,
                        std::string_view body);

// "{YYYY-MM-DD HH.MM} {title}": the name of a meeting's copy.
[[nodiscard]] std::string meeting_copy_name(int64_t started_at, std::string_view title);

}  // namespace kv::engine
