// Bodies of the Ask page's commands: a question (answered on thread "ask"), a question about the
// window in front (thread "ask-screen"), and the stored conversations.
//
// Command tasks, any thread of the async run time. Each body holds the Store lock for its store
// calls only and releases it before a thread starts; the threads answer through events carrying
// the request id that the call answered. None emits a "-changed" event.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "engine/ask_turn.h"
#include "state/fwd.h"
#include "store/conversation_records.h"

namespace kv::json {
class Writer;
}

namespace kv::commands {

inline constexpr uint32_t kDefaultConversationLimit = 50;

// The answer of ask. {"id", "conversationId"}
struct AskStarted {
    uint64_t id = 0;
    std::optional<int64_t> conversation_id;  // none when the question was not stored
};
void write_json(json::Writer& w, const AskStarted& started);

// `mode` exactly "draft" asks for a draft. With `persist` (absent: true) the question is stored
// first, in the given conversation or a new one titled by it; a store failure ends the call
// before any thread starts. Without it nothing is stored and a given conversation is not used.
[[nodiscard]] Result<AskStarted> ask(state::App& app, state::AppState& state, std::string question,
                                     std::optional<std::vector<engine::AskTurn>> history,
                                     std::optional<std::string> mode,
                                     std::optional<int64_t> conversation_id,
                                     std::optional<bool> persist);
// The request id; "spawn ask-screen: {reason}" when the thread cannot start.
[[nodiscard]] Result<uint64_t> ask_screen(state::App& app, std::string question,
                                          std::optional<std::vector<engine::AskTurn>> history);

[[nodiscard]] Result<std::vector<store::Conversation>> list_conversations(
    state::AppState& state, std::optional<uint32_t> limit);
[[nodiscard]] Result<std::vector<store::Message>> conversation_messages(state::AppState& state,
                                                                        int64_t id);
// An unknown id (deleted in another window, say) renames nothing and is no error.
[[nodiscard]] Status rename_conversation(state::AppState& state, int64_t id, std::string title);
// An unknown id deletes nothing and is no error.
[[nodiscard]] Status delete_conversation(state::AppState& state, int64_t id);

}  // namespace kv::commands
