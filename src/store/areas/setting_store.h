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
    //
    // Never-capture lists that the load finds lost (store/settings_salvage.h) are held back in
    // rows of their own beside the document: `privacy_lists_held` (why) and
    // `privacy_lists_text` (the user's document as it stood then). A save of the document, the
    // program's own included, leaves them; every later load finds them and holds the lists
    // again, until `release_privacy_lists` (the user saved the lists).
    Settings load_settings();
    [[nodiscard]] Status save_settings(const Settings& settings);

    // Why the lists are held back, and the user's text kept with it; nothing when they are not.
    [[nodiscard]] Result<std::optional<std::string>> privacy_lists_held();
    [[nodiscard]] Result<std::optional<std::string>> privacy_lists_text();
    // The user saved the lists: both rows go.
    [[nodiscard]] Status release_privacy_lists();
};

}  // namespace kv::store
