// The outbox's bodies: an item as the push sends it (the seven wire keys in the order kind,
// itemId, title, visibility, createdAt, hash, payload; the reason is never in it), a deletion
// as {kind, itemId}, and an item read back from its body. Pure; any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "base/result.h"
#include "sync/push_item.h"

namespace kv::sync {

[[nodiscard]] std::string item_body(const Item& item);
[[nodiscard]] std::string deletion_body(const Deletion& deletion);
// The object with kind and itemId, as the hash of a deletion is taken over.
[[nodiscard]] nlohmann::json deletion_json(const Deletion& deletion);

// The item of an outbox body: all seven keys required, texts as strings, numbers whole; the
// reason is the entry's. An unreadable body: "struct Item: {why}".
[[nodiscard]] Result<Item> read_item_body(std::string_view body, std::string reason);

// The item as the push body carries it (keys in ascending order).
[[nodiscard]] nlohmann::json item_json(const Item& item);

}  // namespace kv::sync
