// The Settings document in the settings row `settings`, and saving it in lock order.
#include "store/settings_store.h"

#include "base/log.h"

namespace kv::store {
namespace {

constexpr std::string_view kTarget = "kovalune_desktop_lib::store";
// Where an unreadable document is kept, so that the next save cannot destroy it.
constexpr std::string_view kUnreadableKey = "settings_unreadable";

// The stored text; nothing for a new database.
Result<std::optional<std::string>> stored_text(Connection& db) {
    Statement select = KV_TRY(db.prepare("SELECT value FROM settings WHERE key = 'settings'"));
    if (!KV_TRY(select.step())) return std::optional<std::string>();
    return std::optional<std::string>(select.text(0));
}

Settings read_stored(Store& store) {
    auto text = stored_text(store.db());
    if (!text) {
        // Start-up goes on, but the row may still be sound: say why its settings are gone.
        KV_ERROR(kTarget, "store: settings could not be read, defaults used: {}", text.error());
        return Settings::defaults();
    }
    if (!*text) return Settings::defaults();
    auto settings = Settings::from_json_text(**text);
    if (settings) return std::move(*settings);
    // The first save after start-up replaces the row: the user's document goes aside first.
    // The sentence names what was refused and where, never the document itself.
    KV_ERROR(kTarget, "store: settings unreadable, kept as {}, defaults used: {}", kUnreadableKey,
             settings.error());
    if (auto kept = store.set_setting(kUnreadableKey, **text); !kept)
        KV_ERROR(kTarget, "store: could not keep the unreadable settings aside: {}", kept.error());
    return Settings::defaults();
}

}  // namespace

Settings Store::load_settings() {
    Settings settings = read_stored(*this);
    if (!settings.pillIdleSet) settings.pillShowWhenIdle = true;
    return settings;
}

Status Store::save_settings(const Settings& settings) {
    const std::string text = settings.serialize();
    Statement upsert = KV_TRY(db_.prepare(
        "INSERT INTO settings(key, value) VALUES ('settings', ?1) "
        "ON CONFLICT(key) DO UPDATE SET value = excluded.value"));
    upsert.bind(1, text);
    return upsert.run();
}

Status save_held_settings(const base::Guard<Settings>& held, base::Guarded<Store>& store) {
    auto db = base::lock(store);
    return db->save_settings(*held);
}

Result<Settings> change_settings(base::Guarded<Settings>& settings, base::Guarded<Store>& store,
                                 const std::function<Status(Settings&)>& change, OnSaveFailure on_failure) {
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
