// Changing the live Settings and saving them, in the program's lock order.
//
// The live record sits in a `base::Guarded<Settings>`, the Store in a `base::Guarded<Store>`.
// Every save here is made while the Settings lock is still held, the Store lock taken inside
// it (Settings first, Store second, as everywhere in the program). The trap this avoids: a
// change that copies the record, releases the Settings lock and only then saves can be
// overtaken by a later change whose save lands first, and the older copy then overwrites the
// newer row. Held across the save, the Settings lock keeps saves in the order of the changes.
//
// Any thread may call these; none may hold the Store lock when it does (that would be the
// reverse order). The load and the save themselves are `Store::load_settings` and
// `Store::save_settings` (store/store.h), called under the Store lock.
#pragma once

#include <functional>

#include "base/lock.h"
#include "base/result.h"
#include "store/settings.h"
#include "store/store.h"

namespace kv::store {

// Saves the live record whose lock the caller holds (`held`), taking the Store lock inside.
[[nodiscard]] Status save_held_settings(const base::Guard<Settings>& held,
                                        base::Guarded<Store>& store);

// What becomes of a change whose save failed.
enum class OnSaveFailure {
    KeepChange,  // the change stays live; a later save writes it
    DropChange,  // the live record stays as it was (update_settings makes a record live only once
                 // saved)
};

// Takes the Settings lock, applies `change` to the live record, saves it under the Store lock
// before releasing the Settings lock, and answers a copy of the live record as it then is.
// An error from `change` is returned with nothing changed or saved; a failed save is
// returned with its database error.
[[nodiscard]] Result<Settings> change_settings(
    base::Guarded<Settings>& settings, base::Guarded<Store>& store,
    const std::function<Status(Settings&)>& change,
    OnSaveFailure on_failure = OnSaveFailure::KeepChange);

}  // namespace kv::store
