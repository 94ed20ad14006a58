#include "sync/announcements.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "sync/sync_cycle.h"

namespace kv::sync {
namespace {

using Json = nlohmann::json;

std::string text_member(const Json& object, const char* key, std::string fallback) {
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : fallback;
}

}  // namespace

std::vector<Announcement> take_new_announcements(store::Store& store) {
    const Json extras =
        Json::parse(store.setting(kExtrasKey).value_or(std::nullopt).value_or(""), nullptr, false);
    std::vector<std::string> raised;
    const Json kept =
        Json::parse(store.setting(kRaisedKey).value_or(std::nullopt).value_or(""), nullptr, false);
    if (kept.is_array() &&
        std::all_of(kept.begin(), kept.end(), [](const Json& id) { return id.is_string(); }))
        for (const Json& id : kept) raised.push_back(id.get<std::string>());
    std::set<std::string> seen(raised.begin(), raised.end());

    std::vector<Announcement> added;
    std::set<std::string> listed;  // raisable ids the extras list now
    const Json* list = nullptr;
    if (extras.is_object())
        if (auto found = extras.find("announcements"); found != extras.end() && found->is_array())
            list = &*found;
    if (list) {
        for (const Json& entry : *list) {
            if (!entry.is_object()) continue;
            const std::string level = text_member(entry, "level", "normal");
            auto id = entry.find("id");
            if (id == entry.end() || !id->is_string()) continue;
            if (level != "important" && level != "must_read") continue;
            listed.insert(id->get<std::string>());
            if (!seen.insert(id->get<std::string>()).second) continue;
            raised.push_back(id->get<std::string>());
            added.push_back(Announcement{id->get<std::string>(), text_member(entry, "title", ""),
                                         text_member(entry, "body", ""), level});
        }
    }
    if (added.empty()) return added;
    // The oldest ids go first, but never one the extras still list: it would be raised again
    // at the next pass.
    size_t excess = raised.size() > kRaisedKept ? raised.size() - kRaisedKept : 0;
    std::vector<std::string> written;
    for (std::string& id : raised) {
        if (excess > 0 && !listed.contains(id)) {
            --excess;
            continue;
        }
        written.push_back(std::move(id));
    }
    (void)store.set_setting(kRaisedKey, Json(written).dump());
    return added;
}

}  // namespace kv::sync
