#include "capture/activity_tracking.h"

#include "base/schedule.h"
#include "base/unicode.h"
#include "capture/titles.h"
#include "privacy/storage_cleaning.h"
#include "sensitive/addresses.h"

namespace kv::capture {
namespace {

bool addresses_compatible(const std::optional<std::string>& a,
                          const std::optional<std::string>& b) {
    return !a || !b || *a == *b;
}

// Stores the reading's text when the activity has none yet or its last is 30 s old.
Status store_text(CaptureState& state, store::Store& store, const Observation& observation,
                  int64_t now) {
    OpenActivity& open = *state.open;
    if (!observation.text || base::is_blank(*observation.text)) return ok();
    if (open.text_at && base::ms_since(*open.text_at, now) < kTextIntervalMs) return ok();
    const std::string text =
        privacy::clean_for_storage(base::trim(*observation.text), state.redact_contacts);
    const std::optional<int64_t> snapshot = KV_TRY(store.add_snapshot(open.id, text, now));
    if (snapshot && state.screenshots && state.hooks.take_picture) {
        if (auto picture = state.hooks.take_picture(state.data_dir, open.id, now))
            (void)store.set_snapshot_image(*snapshot,
                                           *picture);  // the snapshot stays without picture
    }
    open.text_at = now;
    return ok();
}

}  // namespace

ActivityKey copy_activity_key(const Observation& observation) {
    // The key's title and address are what the activity row stores: a code or a key in them
    // is redacted here, before search, the model or the organisation can see it. An address's
    // query, fragment and user information are judged value by value with their names.
    std::optional<std::string> url;
    if (observation.url) url = sensitive::redact_address(*observation.url).text;
    return {observation.app_path ? *observation.app_path : observation.app_name,
            privacy::clean_for_storage(clean_title(observation.window_title), false),
            std::move(url)};
}

Result<bool> finish_activity(CaptureState& state, store::Store& store) {
    if (!state.open) return false;
    OpenActivity closed = std::move(*state.open);
    state.open.reset();
    if (KV_TRY(store.delete_trivial_activity(closed.id, kTrivialVisitMs))) {
        if (state.hooks.trivial_discarded) state.hooks.trivial_discarded(closed.key.app);
        return true;
    }
    state.recent.push_back(std::move(closed));
    if (state.recent.size() > kRecentActivities) state.recent.pop_front();
    return true;
}

Result<bool> observe(CaptureState& state, store::Store& store,
                     const std::optional<Observation>& observation, int64_t now,
                     std::string_view scope) {
    if (!observation) return finish_activity(state, store);
    ActivityKey key = copy_activity_key(*observation);

    if (state.open && state.open->key.app == key.app && state.open->key.title == key.title &&
        addresses_compatible(state.open->key.url, key.url) &&
        now - state.open->last_seen <= state.gap_ms) {
        OpenActivity& open = *state.open;
        open.last_seen = now;
        if (!open.key.url && key.url)
            open.key.url = key.url;  // in memory only; the row keeps its address
        // The row may be gone (the user deleted it, or everything): then this reading starts
        // a new activity rather than writing into one that no longer exists.
        if (KV_TRY(store.continue_activity(open.id, open.started_at, now))) {
            KV_TRY(store_text(state, store, *observation, now));
            return false;
        }
        state.open.reset();
    }

    KV_TRY(finish_activity(state, store));
    for (auto it = state.recent.rbegin(); it != state.recent.rend(); ++it) {
        const bool same = it->key.app == key.app && it->key.title == key.title &&
                          (!key.url || !it->key.url || *it->key.url == *key.url);
        if (!same || now - it->last_seen > kResumeWindowMs) continue;
        OpenActivity resumed = std::move(*it);
        state.recent.erase(std::next(it).base());
        if (!KV_TRY(store.continue_activity(resumed.id, resumed.started_at, now)))
            break;  // deleted: start anew
        resumed.last_seen = now;
        state.open = std::move(resumed);
        KV_TRY(store_text(state, store, *observation, now));
        return true;
    }

    const int64_t id = KV_TRY(store.insert_activity(observation->app_name, observation->app_path,
                                                    key.title, key.url, now, scope));
    state.open = OpenActivity{.key = std::move(key),
                              .id = id,
                              .started_at = now,
                              .last_seen = now,
                              .text_at = std::nullopt};
    KV_TRY(store_text(state, store, *observation, now));
    return true;
}

}  // namespace kv::capture
