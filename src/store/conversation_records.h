// The stored chats of the Ask page as command results carry them: a conversation with its
// message count, and one message. Kept apart from store/result_records.h so that the Ask
// commands can be seen beside the board's and the meetings' records. Plain values; the
// writers (store/result_records.cpp) need no lock.
#pragma once

#include <cstdint>
#include <string>

#include "json/writer.h"

namespace kv::store {

// A stored chat. {"id", "title", "createdAt", "updatedAt", "messages"}
struct Conversation {
    int64_t id = 0;
    std::string title;
    int64_t created_at = 0;
    int64_t updated_at = 0;  // the creation time until a message is added
    int64_t messages = 0;    // how many it holds
    bool operator==(const Conversation&) const = default;
};
void write_json(json::Writer& w, const Conversation& conversation);

// One message of a conversation. {"id", "role", "content", "sources", "createdAt"}
struct Message {
    int64_t id = 0;
    std::string role;  // "user" or "assistant"
    std::string content;
    // The answer's cited sources as JSON text, written as a string (not as an array); "[]" for
    // a question.
    std::string sources = "[]";
    int64_t created_at = 0;
    bool operator==(const Message&) const = default;
};
void write_json(json::Writer& w, const Message& message);

}  // namespace kv::store
