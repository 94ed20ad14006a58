#include "lib/settings_access.h"

namespace kv::lib {

store::Settings settings_copy(AppState& state) {
    return *lock(state.settings);
}

Status write_settings(store::Store& db, const store::Settings& settings) {
    return db.set_setting("settings", settings.serialize());
}

Status save_settings(AppState& state, const store::Settings& settings) {
    auto db = lock(state.store);
    if (!db->has_value()) return fail("the database is not open");
    return write_settings(**db, settings);
}

Status change_settings(AppState& state, const std::function<void(store::Settings&)>& change) {
    store::Settings copy;
    {
        auto settings = lock(state.settings);
        change(*settings);
        copy = *settings;
    }
    return save_settings(state, copy);
}

}  // namespace kv::lib
