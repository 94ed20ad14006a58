// The conversation queries. Each runs on the Store's connection under the Store lock, prepares
// its statement when it runs and binds every value.
#include "store/conversations.h"

#include "base/unicode.h"
#include "base/utf8_lossy.h"
#include "store/columns.h"
#include "store/store.h"

namespace kv::store {

std::string conversation_title(std::string_view text) {
    const std::string clean = base::utf8_lossy(text);
    return std::string(base::first_chars(base::trim(clean), kConversationTitleChars));
}

Result<Conversation> conversation_from_row(const Statement& row) {
    Conversation conversation;
    conversation.id = KV_TRY(read_int64(row, 0));
    conversation.title = KV_TRY(read_text(row, 1));
    conversation.created_at = KV_TRY(read_int64(row, 2));
    conversation.updated_at = KV_TRY(read_int64(row, 3));
    conversation.messages = KV_TRY(read_int64(row, 4));
    return conversation;
}

Result<Message> message_from_row(const Statement& row) {
    Message message;
    message.id = KV_TRY(read_int64(row, 0));
    message.role = KV_TRY(read_text(row, 1));
    message.content = KV_TRY(read_text(row, 2));
    message.sources = KV_TRY(read_text(row, 3));
    message.created_at = KV_TRY(read_int64(row, 4));
    return message;
}

Result<int64_t> ConversationStore::new_conversation(std::string_view question, int64_t now) {
    std::string title = conversation_title(question);
    if (title.empty()) title = kNewChatTitle;
    KV_TRY(execute(db_,
                   "INSERT INTO conversations(title, created_at, updated_at) VALUES (?1, ?2, ?2)",
                   title, now));
    return db_.last_insert_rowid();
}

Result<bool> ConversationStore::rename_conversation(int64_t id, std::string_view title) {
    KV_TRY(execute(db_, "UPDATE conversations SET title = ?2 WHERE id = ?1", id,
                   conversation_title(title)));
    return db_.changes() > 0;
}

Status ConversationStore::delete_conversation(int64_t id) {
    return execute(db_, "DELETE FROM conversations WHERE id = ?1", id);
}

Result<int64_t> ConversationStore::add_message(int64_t conversation_id, std::string_view role,
                                               std::string_view content, std::string_view sources,
                                               int64_t created_at) {
    int64_t id = 0;
    // One transaction: a failed update must not leave the message stored (a question stored
    // for a request that then reports failure).
    const Status added = db_.transaction([&]() -> Status {
        KV_TRY(execute(db_,
                       "INSERT INTO messages(conversation_id, role, content, sources, created_at) "
                       "VALUES (?1, ?2, ?3, ?4, ?5)",
                       conversation_id, role, content, sources, created_at));
        id = db_.last_insert_rowid();
        return execute(db_, "UPDATE conversations SET updated_at = ?2 WHERE id = ?1",
                       conversation_id, created_at);
    });
    if (!added) return fail(added.error());
    return id;
}

Result<std::vector<Conversation>> ConversationStore::list_conversations(uint32_t limit) {
    Statement select =
        KV_TRY(db_.prepare("SELECT c.id, c.title, c.created_at, c.updated_at, "
                           "(SELECT COUNT(*) FROM messages m WHERE m.conversation_id = c.id) "
                           "FROM conversations c ORDER BY c.updated_at DESC LIMIT ?1"));
    select.bind(1, static_cast<int64_t>(limit));
    return read_rows<Conversation>(select, conversation_from_row);
}

Result<std::vector<Message>> ConversationStore::conversation_messages(int64_t conversation_id) {
    Statement select =
        KV_TRY(db_.prepare("SELECT id, role, content, sources, created_at FROM messages WHERE "
                           "conversation_id = ?1 ORDER BY id"));
    select.bind(1, conversation_id);
    return read_rows<Message>(select, message_from_row);
}

}  // namespace kv::store
