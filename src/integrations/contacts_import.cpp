#include "integrations/contacts_import.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/lock.h"
#include "base/log.h"
#include "base/schedule.h"
#include "base/unicode.h"
#include "integrations/calendar.h"
#include "integrations/saved_settings.h"
#include "json/value.h"
#include "shots/shots.h"
#include "state/app_state.h"

namespace kv::integrations {
namespace {

constexpr std::string_view kLog = "kovalune_desktop_lib::engine";

base::Guarded<std::optional<std::chrono::steady_clock::time_point>>& last_attempt() {
    static base::Guarded<std::optional<std::chrono::steady_clock::time_point>> attempt;
    return attempt;
}

std::string text_of(const json::Value& contact, const char* key) {
    const auto found = contact.find(key);
    if (found == contact.end() || !found->is_string()) return {};
    return std::string(base::trim(found->get_ref<const std::string&>()));
}

// Whether an attempt may begin now; it then counts as begun.
bool begin_attempt() {
    auto attempt = base::lock(last_attempt());
    const auto now = std::chrono::steady_clock::now();
    if (*attempt && now - **attempt < kContactsRetryAfter) return false;
    *attempt = now;
    return true;
}

}  // namespace

void forget_contacts_attempt() {
    base::lock(last_attempt())->reset();
}

bool import_contacts(state::AppState& state, int64_t now_ms) {
    bool enabled = false;
    int64_t last_sync = 0;
    {
        auto settings = base::lock(state.settings);
        enabled = settings->contactsEnabled;
        last_sync = settings->contactsLastSyncAt;
    }
    const int64_t now = std::max<int64_t>(now_ms, 0);
    if (!enabled || base::ms_since(last_sync, now) < kContactsEveryMs) return false;
    if (!begin_attempt()) return false;

    const auto helper = shots::find_helper(state.resource_dir, kContactsHelper);
    if (!helper) return false;
    auto output = run_helper(*helper, "", kContactsTimeout);
    if (!output) {
        KV_WARN(kLog, "contacts: {}", output.error());
        return false;
    }
    const json::Value answer = json::Value::parse(base::trim(*output), nullptr, false);
    if (answer.is_discarded()) return false;
    if (answer.is_object()) {
        if (const auto error = answer.find("error"); error != answer.end() && error->is_string()) {
            KV_WARN(kLog, "contacts: {}", error->get<std::string>());
            return false;
        }
    }
    static const json::Value no_contacts = json::Value::array();
    const json::Value* contacts = &no_contacts;
    if (answer.is_object()) {
        if (const auto list = answer.find("contacts"); list != answer.end() && list->is_array())
            contacts = &*list;
    }

    // A lower-cased first name or nickname -> the full names filed under it, one per filing.
    std::map<std::string, std::vector<std::string>> names;
    for (const json::Value& contact : *contacts) {
        if (!contact.is_object()) continue;
        const std::string given = text_of(contact, "given");
        const std::string family = text_of(contact, "family");
        const std::string nickname = text_of(contact, "nickname");
        if (given.empty() || family.empty()) continue;
        const std::string full = given + " " + family;
        names[base::to_lower(given)].push_back(full);
        if (!nickname.empty()) names[base::to_lower(nickname)].push_back(full);
    }

    size_t added = 0;
    {
        auto store = base::lock(state.store);
        for (const auto& [key, full_names] : names) {
            if (full_names.size() != 1 || base::char_count(key) < 2) continue;
            auto person = store->person_by_name(full_names.front());
            if (!person || !*person) continue;
            auto taken = store->alias_exists(key);
            if (!taken || *taken) continue;
            if (store->set_alias(**person, key)) ++added;
        }
    }
    KV_INFO(kLog, "contacts: {} contacts read, {} aliases added", contacts->size(), added);
    (void)change_and_save(state, [now](store::Settings& s) { s.contactsLastSyncAt = now; });
    return true;
}

}  // namespace kv::integrations
