// The settings rows and the Settings document in the row `settings` (store/settings_rows.cpp,
// store/settings_store.cpp).
// An area of the Store (store/area.h): callers reach these through store/store.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "store/area.h"

namespace kv::store {

struct Settings;

class SettingStore : public StoreArea<SettingStore> {
  public:
    // The settings row `key` (compared exactly, case-sensitive); nothing when there is no row.
    [[nodiscard]] Result<std::optional<std::string>> setting(std::string_view key);
    // Inserts the row or replaces its value; commits on its own or joins an open transaction.
    [[nodiscard]] Status set_setting(std::string_view key, std::string_view value);

    // The Settings document in the row `settings`: defaults when the row is missing or cannot
    // be read, so this never fails. Saving writes the compact JSON form.
    Settings load_settings();
    [[nodiscard]] Status save_settings(const Settings& settings);
};

}  // namespace kv::store
