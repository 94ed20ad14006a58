// The rows of the settings table: single text values by key. Called under the Store lock.
#include "store/store.h"

namespace kv::store {

Result<std::optional<std::string>> SettingStore::setting(std::string_view key) {
    Statement* select = KV_TRY(db_.cached("SELECT value FROM settings WHERE key = ?1"));
    select->bind(1, key);
    bool row = KV_TRY(select->step());
    if (!row) return std::optional<std::string>();
    KV_TRY(select->require_type(0, SQLITE_TEXT));
    std::optional<std::string> value = select->text(0);
    select->reset();
    return value;
}

Status SettingStore::set_setting(std::string_view key, std::string_view value) {
    Statement* write =
        KV_TRY(db_.cached("INSERT INTO settings(key, value) VALUES (?1, ?2) ON CONFLICT(key) DO "
                          "UPDATE SET value = excluded.value"));
    write->bind_all(key, value);
    Status written = write->run();
    write->reset();
    return written;
}

}  // namespace kv::store
