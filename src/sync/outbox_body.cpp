#include "sync/outbox_body.h"

#include <fmt/format.h>

namespace kv::sync {

std::string item_body(const Item& item) {
    nlohmann::ordered_json body;
    body["kind"] = item.kind;
    body["itemId"] = item.itemId;
    body["title"] = item.title;
    body["visibility"] = item.visibility;
    body["createdAt"] = item.createdAt;
    body["hash"] = item.hash;
    body["payload"] = item.payload;
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json deletion_json(const Deletion& deletion) {
    return nlohmann::json{{"kind", deletion.kind}, {"itemId", deletion.itemId}};
}

std::string deletion_body(const Deletion& deletion) {
    nlohmann::ordered_json body;
    body["kind"] = deletion.kind;
    body["itemId"] = deletion.itemId;
    return body.dump();
}

nlohmann::json item_json(const Item& item) {
    return nlohmann::json{{"kind", item.kind},           {"itemId", item.itemId},
                          {"title", item.title},         {"visibility", item.visibility},
                          {"createdAt", item.createdAt}, {"hash", item.hash},
                          {"payload", item.payload}};
}

Result<Item> read_item_body(std::string_view body, std::string reason) {
    const nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
    if (parsed.is_discarded()) return fail("struct Item: not JSON");
    if (!parsed.is_object()) return fail("invalid type, expected struct Item");
    auto text = [&](const char* key) -> Result<std::string> {
        auto found = parsed.find(key);
        if (found == parsed.end()) return fail(fmt::format("struct Item: missing field `{}`", key));
        if (!found->is_string()) return fail(fmt::format("struct Item: `{}` is not a string", key));
        return found->get<std::string>();
    };
    auto whole = [&](const char* key) -> Result<int64_t> {
        auto found = parsed.find(key);
        if (found == parsed.end()) return fail(fmt::format("struct Item: missing field `{}`", key));
        if (!found->is_number_integer())
            return fail(fmt::format("struct Item: `{}` is not an integer", key));
        if (found->is_number_unsigned() && found->get<uint64_t>() > uint64_t{INT64_MAX})
            return fail(fmt::format("struct Item: `{}` is out of range", key));
        return found->get<int64_t>();
    };
    Item item;
    item.kind = KV_TRY(text("kind"));
    item.itemId = KV_TRY(whole("itemId"));
    item.title = KV_TRY(text("title"));
    item.visibility = KV_TRY(text("visibility"));
    item.createdAt = KV_TRY(whole("createdAt"));
    item.hash = KV_TRY(text("hash"));
    auto payload = parsed.find("payload");
    if (payload == parsed.end()) return fail("struct Item: missing field `payload`");
    item.payload = *payload;
    item.reason = std::move(reason);
    return item;
}

}  // namespace kv::sync
