// The two ways the shell touches the Settings of `AppState`: a whole copy taken under their
// lock, and a change made under one hold of the lock whose result is then saved.
//
// Any thread. The Settings lock is released before the Store lock is taken, so neither is held
// across the other; no window operation runs while either is held.
#pragma once

#include <functional>

#include "lib/app_state.h"
#include "lib/result.h"

namespace kv::lib {

[[nodiscard]] store::Settings settings_copy(AppState& state);

// Writes the whole document into the settings row `settings`; the caller holds the Store lock.
[[nodiscard]] Status write_settings(store::Store& db, const store::Settings& settings);

// Saves `settings` as the stored document, under the Store lock. Fails when no database is open.
[[nodiscard]] Status save_settings(AppState& state, const store::Settings& settings);

// Runs `change` on the live Settings under one hold of their lock, takes a copy, releases the
// lock and saves the copy. The in-memory Settings keep the change when saving fails.
Status change_settings(AppState& state, const std::function<void(store::Settings&)>& change);

}  // namespace kv::lib
