// Stored conversations of the Ask page: a titled thread of questions ("user") and answers
// ("assistant"), listed newest first, reopened, and read back as the history of a follow-up.
// The row readers of the list and of a conversation's messages (the records and their JSON are
// Conversation and Message of store/conversation_records.h) and the title rule; the queries are
// Store methods (store/conversations.cpp, declared in store/store.h). The row readers run under
// the Store lock inside the query that owns the row; a column of another type is the row's
// error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "store/conversation_records.h"
#include "store/db.h"

namespace kv::store {

// Titles keep at most this many characters (Unicode scalar values).
inline constexpr size_t kConversationTitleChars = 80;
// The title of a conversation whose question is blank.
inline constexpr std::string_view kNewChatTitle = "New chat";

// The title a text makes: trimmed of white space at both ends, then its first 80 characters
// (never a split character; a blank at the cut stays). Ill-formed UTF-8 sequences become
// U+FFFD, so that a stored title always reads back.
[[nodiscard]] std::string conversation_title(std::string_view text);

// Columns 0..4: id, title, created_at, updated_at, the message count.
[[nodiscard]] Result<Conversation> conversation_from_row(const Statement& row);
// Columns 0..4: id, role, content, sources, created_at.
[[nodiscard]] Result<Message> message_from_row(const Statement& row);

}  // namespace kv::store
