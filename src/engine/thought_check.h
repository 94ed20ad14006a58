// The thought check while typing: while the user types a long passage into another program's
// text field, it points out in the notch a sentence written twice in the passage, and a
// statement that disagrees with a remembered fact or crosses one of the user's written
// principles. It reads the focused field itself, looks again only at a passage that changed at
// its end, asks the model only when remembered facts touch the passage, and shows at most one
// nudge every 90 seconds.
//
// Runs on the memory-engine thread. Takes the Settings lock (short reads), the last-passage
// and last-nudge locks and the Store lock (the fact search), one at a time; none while the
// field is read or the model answers. The last passage and last nudge live for the process.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "runtime/target.h"
#include "state/fwd.h"

namespace kv::engine {

// The field that has the keyboard focus in the window in front: its program, its trimmed text
// and the address the window shows (none outside browsers).
struct FocusedField {
    std::string app_name;
    std::string text;
    std::optional<std::string> address;
    bool operator==(const FocusedField&) const = default;
};

// A passage of fewer characters is not looked at.
inline constexpr size_t kShortestPassage = 200;
inline constexpr std::chrono::seconds kPassagePause{12};
inline constexpr std::chrono::seconds kNudgePause{90};
inline constexpr size_t kTailChars = 1'200;
inline constexpr uint32_t kThoughtAnswerTokens = 160;

// What one check needs of the world.
struct ThoughtCheckIo {
    std::function<std::optional<FocusedField>()> read_focused;
    // The notch card: kind, title, lines.
    std::function<void(std::string_view, std::string_view, const std::vector<std::string>&)> notch;
    // Where the model call goes for the `model` setting (engine::model_target for writing).
    std::function<Result<runtime::ModelTarget>(state::AppState&, std::string_view model)> target;
    std::chrono::steady_clock::time_point now;
};

// Whether the text is worth a new look after `previous`: always without one; when the
// lengths differ by more than 79 characters; otherwise unless the text ends with the last 40
// characters of the previous passage.
[[nodiscard]] bool is_new_passage(const std::optional<std::string>& previous,
                                  std::string_view text);

// The sentences (cut at . ! ? and line breaks) of six words or more that the text repeats
// (compared lower-cased with white space made single blanks), each once, trimmed, in the
// order their repetitions occur.
[[nodiscard]] std::vector<std::string> repeated_sentences(std::string_view text);

// One check; true exactly when it showed a nudge.
bool thought_check(state::AppState& state, const ThoughtCheckIo& io);

// Forgets the last passage and the last nudge (as a restart does).
void forget_thought_check();

}  // namespace kv::engine
