// The one way the integrations change a Setting of their own (a last-sync time, a switch): the
// change under the Settings lock, then the save under the Store lock taken inside it. A failed
// save leaves the change in memory only; the caller that must know gets the save's status.
#pragma once

#include <utility>

#include "base/lock.h"
#include "base/result.h"
#include "state/app_state.h"

namespace kv::integrations {

template <typename Change>
Status change_and_save(state::AppState& state, Change&& change) {
    auto settings = base::lock(state.settings);
    std::forward<Change>(change)(*settings);
    return base::lock(state.store)->save_settings(*settings);
}

}  // namespace kv::integrations
