// The Settings document in the settings row `settings`, and saving it in lock order.
#include "store/settings_store.h"

#include <fmt/format.h>

#include "base/log.h"
#include "store/settings_salvage.h"

namespace kv::store {
namespace {

constexpr std::string_view kLog = "kovalune_desktop_lib::store";
// Where an unreadable document is kept, so that the next save cannot destroy it.
constexpr std::string_view kUnreadableKey = "settings_unreadable";
// Never-capture lists held back: why, and the user's document when they were lost.
constexpr std::string_view kListsHeldKey = "privacy_lists_held";
constexpr std::string_view kListsTextKey = "privacy_lists_text";

// The stored text; nothing for a new database.
Result<std::optional<std::string>> stored_text(Connection& db) {
    Statement select = KV_TRY(db.prepare("SELECT value FROM settings WHERE key = 'settings'"));
    if (!KV_TRY(select.step())) return std::optional<std::string>();
    return std::optional<std::string>(select.text(0));
}

// Puts the unreadable text aside, unless an earlier start already did: that copy is the
// older one, from before any save replaced the user's own document. Says which it was.
std::string put_aside(Store& store, const std::string& text) {
    auto earlier = store.setting(kUnreadableKey);
    if (earlier && *earlier) return fmt::format("an earlier copy stays as {}", kUnreadableKey);
    if (auto kept = store.set_setting(kUnreadableKey, text); !kept) {
        KV_ERROR(kLog, "store: could not keep the unreadable settings aside: {}", kept.error());
        return "not kept aside";
    }
    return fmt::format("kept as {}", kUnreadableKey);
}

// What a fault's log line may say of the value: nothing for a secret.
std::string_view shown_error(const SettingsFault& fault) {
    if (fault.key == "testerToken" || fault.key == "notionParentPage")
        return "its value is not a text";
    return fault.error;
}

// The lists held back after this load: lost now (`lost`, with the document's `text`), or held
// by an earlier load whose document a save has replaced since. The first loss is kept with its
// text: a later save wrote the salvaged lists over the user's, and a later load reads those.
std::optional<std::string> held_lists(Store& store, const std::optional<std::string>& lost,
                                      const std::optional<std::string>& text) {
    auto held = store.privacy_lists_held();
    if (!held) {
        KV_ERROR(kLog, "store: could not read whether capture lists are held back: {}",
                 held.error());
        return lost;
    }
    if (*held || !lost) return *held;
    Status kept = store.set_setting(kListsTextKey, text.value_or(""));
    if (kept) kept = store.set_setting(kListsHeldKey, *lost);
    if (!kept)
        KV_ERROR(kLog, "store: could not keep the capture lists held back: {}", kept.error());
    return lost;
}

Settings read_stored(Store& store) {
    auto text = stored_text(store.db());
    if (!text) {
        // Start-up goes on, but the row may still be sound: say why its settings are gone.
        KV_ERROR(kLog, "store: settings could not be read, defaults used: {}", text.error());
        note_settings_fallbacks("the whole document");
        note_lost_privacy_lists(held_lists(store, std::nullopt, std::nullopt));
        return Settings::defaults();
    }
    if (!*text) {
        note_settings_fallbacks(std::nullopt);
        note_lost_privacy_lists(held_lists(store, std::nullopt, std::nullopt));
        return Settings::defaults();
    }
    SalvagedSettings read = salvage_settings_text(**text);
    note_lost_privacy_lists(held_lists(store, privacy_lists_lost(**text, read), *text));
    note_settings_fallbacks(fallen_back_fields(read));
    if (read.faults.empty()) return std::move(read.settings);
    // The first save after start-up replaces the row: the user's document goes aside first.
    // The sentences name what was refused and where; a secret field's value is never told.
    const std::string aside = put_aside(store, **text);
    if (read.faults.size() == 1 && read.faults[0].kept == "the defaults") {
        KV_ERROR(kLog, "store: settings unreadable, {}, defaults used: {}", aside,
                 read.faults[0].error);
        return std::move(read.settings);
    }
    KV_ERROR(kLog, "store: settings partly unreadable, {}; every other field as stored", aside);
    for (const SettingsFault& fault : read.faults) {
        const std::string what =
            fault.key.empty() ? "the document" : fmt::format("field `{}`", fault.key);
        KV_WARN(kLog, "store: settings {}: {}; {} used", what, shown_error(fault), fault.kept);
    }
    return std::move(read.settings);
}

}  // namespace

Settings SettingStore::load_settings() {
    Settings settings = read_stored(self());
    if (!settings.pillIdleSet) settings.pillShowWhenIdle = true;
    return settings;
}

Result<std::optional<std::string>> SettingStore::privacy_lists_held() {
    return self().setting(kListsHeldKey);
}

Result<std::optional<std::string>> SettingStore::privacy_lists_text() {
    return self().setting(kListsTextKey);
}

Status SettingStore::release_privacy_lists() {
    Statement remove =
        KV_TRY(db_.prepare("DELETE FROM settings WHERE key IN ('privacy_lists_held', "
                           "'privacy_lists_text')"));
    return remove.run();
}

Status SettingStore::save_settings(const Settings& settings) {
    const std::string text = settings.serialize();
    Statement upsert =
        KV_TRY(db_.prepare("INSERT INTO settings(key, value) VALUES ('settings', ?1) "
                           "ON CONFLICT(key) DO UPDATE SET value = excluded.value"));
    upsert.bind(1, text);
    return upsert.run();
}

Status save_held_settings(const base::Guard<Settings>& held, base::Guarded<Store>& store) {
    auto db = base::lock(store);
    return db->save_settings(*held);
}

Result<Settings> change_settings(base::Guarded<Settings>& settings, base::Guarded<Store>& store,
                                 const std::function<Status(Settings&)>& change,
                                 OnSaveFailure on_failure) {
    auto live = base::lock(settings);
    // The change works on a copy, so that a change that fails halfway leaves nothing behind.
    Settings next = *live;
    KV_TRY(change(next));
    if (on_failure == OnSaveFailure::KeepChange) {
        *live = std::move(next);
        KV_TRY(save_held_settings(live, store));
        return *live;
    }
    {
        auto db = base::lock(store);
        KV_TRY(db->save_settings(next));
    }
    *live = next;
    return next;
}

}  // namespace kv::store
