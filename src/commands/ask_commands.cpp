#include "commands/ask_commands.h"

#include <fmt/format.h>

#include <utility>

#include "base/clock.h"
#include "commands/ask_screen_thread.h"
#include "commands/list_limit.h"
#include "commands/request_ids.h"
#include "commands/store_words.h"
#include "engine/ask_thread.h"
#include "json/record.h"
#include "state/app_state.h"
#include "store/store.h"

namespace kv::commands {

void write_json(json::Writer& w, const AskStarted& started) {
    w.begin_object();
    json::member(w, "id", started.id);
    json::member(w, "conversationId", started.conversation_id);
    w.end_object();
}

Result<AskStarted> ask(state::App& app, state::AppState& state, std::string question,
                       std::optional<std::vector<engine::AskTurn>> history,
                       std::optional<std::string> mode, std::optional<int64_t> conversation_id,
                       std::optional<bool> persist) {
    if (history) KV_TRY(check_list_length("turns of history", history->size()));
    engine::AskRequest request;
    request.id = next_request_id();
    request.draft = mode == "draft";
    const int64_t now = base::now_ms();
    if (persist.value_or(true)) {
        auto store = base::lock(state.store);
        int64_t conversation = 0;
        if (conversation_id)
            conversation = *conversation_id;
        else
            conversation = KV_TRY(store->new_conversation(question, now));
        if (auto added = store->add_message(conversation, "user", question, "[]", now); !added) {
            if (added.error() == kForeignKeyFailed)
                return fail(fmt::format("No conversation has the id {}.", conversation));
            return fail(added.error());
        }
        request.conversation_id = conversation;
    }
    request.question = std::move(question);
    request.history = std::move(history).value_or(std::vector<engine::AskTurn>{});
    const AskStarted started{.id = request.id, .conversation_id = request.conversation_id};
    KV_TRY(engine::spawn_ask(app, std::move(request)));
    return started;
}

Result<uint64_t> ask_screen(state::App& app, std::string question,
                            std::optional<std::vector<engine::AskTurn>> history) {
    if (history) KV_TRY(check_list_length("turns of history", history->size()));
    ScreenQuestion request{.id = next_request_id(),
                           .question = std::move(question),
                           .history = std::move(history).value_or(std::vector<engine::AskTurn>{})};
    const uint64_t id = request.id;
    KV_TRY(spawn_ask_screen(app, std::move(request)));
    return id;
}

Result<std::vector<store::Conversation>> list_conversations(state::AppState& state,
                                                            std::optional<uint32_t> limit) {
    return base::lock(state.store)->list_conversations(limit.value_or(kDefaultConversationLimit));
}

Result<std::vector<store::Message>> conversation_messages(state::AppState& state, int64_t id) {
    return base::lock(state.store)->conversation_messages(id);
}

Status rename_conversation(state::AppState& state, int64_t id, std::string title) {
    KV_TRY(check_text_length("a title", title, kLongestTitle));
    KV_TRY(base::lock(state.store)->rename_conversation(id, title));
    return ok();
}

Status delete_conversation(state::AppState& state, int64_t id) {
    return base::lock(state.store)->delete_conversation(id);
}

}  // namespace kv::commands
