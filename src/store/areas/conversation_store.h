// Conversations of the Ask page and their messages (store/conversations.cpp).
// An area of the Store (store/area.h): callers reach these through store/store.h.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "store/area.h"

namespace kv::store {

struct Conversation;
struct Message;

class ConversationStore : public StoreArea<ConversationStore> {
  public:
    // Conversations of the Ask page (store/conversations.cpp).
    // A conversation titled by the question (conversation_title; "New chat" when blank), created
    // and updated at `now`; its id.
    [[nodiscard]] Result<int64_t> new_conversation(std::string_view question, int64_t now);
    // The title made by conversation_title (empty when blank); updated_at unchanged. Whether a
    // conversation has the id (an unknown id changes nothing).
    [[nodiscard]] Result<bool> rename_conversation(int64_t id, std::string_view title);
    // The conversation and, by the foreign key, its messages; an unknown id deletes nothing.
    [[nodiscard]] Status delete_conversation(int64_t id);
    // The message and the conversation's updated_at = created_at, in one transaction: on any
    // error (an unknown conversation: "FOREIGN KEY constraint failed") nothing is stored. The
    // message's id.
    [[nodiscard]] Result<int64_t> add_message(int64_t conversation_id, std::string_view role,
                                              std::string_view content, std::string_view sources,
                                              int64_t created_at);
    // At most `limit` conversations, latest updated first, each with its message count.
    [[nodiscard]] Result<std::vector<Conversation>> list_conversations(uint32_t limit);
    // The conversation's messages in id order; empty for an unknown id.
    [[nodiscard]] Result<std::vector<Message>> conversation_messages(int64_t conversation_id);
};

}  // namespace kv::store
