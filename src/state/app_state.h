// The shared application state: one record per process, built by start-up and handed (as a
// shared handle) to every command, menu handler and thread.
//
// Each mutable value sits behind its own mutex and is taken through `base::lock`, for one short
// read or update, never across a window operation, a child process or a network call. Never
// hold two of these at once, except the Settings and then the Store, in that order. The flags
// are atomics read and written without a lock; the engine takes `engine_wake` and the
// indexing step takes `files_rescan` with one atomic exchange, so that no raise is lost.
#pragma once

#include <atomic>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/lock.h"
#include "capture/capture_status.h"
#include "capture/observation.h"
#include "files/candidate.h"
#include "files/folder_watcher.h"
#include "meetings/recording_status.h"
#include "shell/host/host.h"
#include "state/cleanup_lane.h"
#include "state/engine_status.h"
#include "state/screen_context.h"
#include "store/settings.h"
#include "store/store.h"

namespace kv::state {

struct AppState {
    AppState(std::filesystem::path db_path, std::optional<std::filesystem::path> resource_dir,
             store::Store store, store::Settings settings)
        : db_path(std::move(db_path)),
          resource_dir(std::move(resource_dir)),
          store(std::move(store)),
          settings(std::move(settings)) {
        auto held = base::lock(this->store);
        *base::lock_blocking(read_connection) = ReadConnections::of(*held);
    }
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // The database file; readers derive sibling folders (the data folder) from it.
    std::filesystem::path db_path;
    // The program's resource folder, none when it cannot be told.
    std::optional<std::filesystem::path> resource_dir;
    // The file index's rescan flag, also held by the folder watcher; true at start so that
    // the first indexing step walks the index folders.
    std::shared_ptr<std::atomic<bool>> files_rescan = std::make_shared<std::atomic<bool>>(true);
    // The current recording; the handle is cloned into the recorder threads.
    std::shared_ptr<base::Guarded<meetings::RecordingStatus>> recording =
        std::make_shared<base::Guarded<meetings::RecordingStatus>>();
    // The one database handle.
    base::Guarded<store::Store> store;
    // The Store's read connections as last seen under the Store lock (the read connection and
    // that of the reads ahead of a write), so that a read finds them while a writer holds that
    // lock; they expire with the Store that owns them (a restore puts another in place). A leaf
    // lock: nothing else is taken while it is held.
    struct ReadConnections {
        std::weak_ptr<base::Guarded<store::Store>> reader;
        std::weak_ptr<base::Guarded<store::Store>> ahead;
        std::vector<std::weak_ptr<base::Guarded<store::Store>>> searchers;
        static ReadConnections of(const store::Store& store) {
            ReadConnections seen{store.reader(), store.ahead_reader(), {}};
            for (const auto& searcher : store.search_readers()) seen.searchers.push_back(searcher);
            return seen;
        }
    };
    base::Guarded<ReadConnections> read_connection;
    base::Guarded<EngineStatus> engine_status;
    base::Guarded<std::deque<files::Candidate>> file_queue;
    base::Guarded<std::unique_ptr<files::FolderWatcher>> watcher;  // null: no watcher
    base::Guarded<store::Settings> settings;
    base::Guarded<capture::CaptureStatus> capture_status;
    base::Guarded<std::optional<capture::Observation>> observation;
    // The tray items whose text or check mark changes while the program runs.
    base::Guarded<std::optional<shell::MenuItem>> pause_item;
    base::Guarded<std::optional<shell::MenuItem>> meeting_item;
    base::Guarded<std::optional<shell::MenuItem>> pill_item;
    base::Guarded<std::optional<ScreenContext>> screen_context;
    // The memory engine's wake flag, also held by the engine thread while it waits between
    // passes (without the state, so that a state that goes away is not kept alive by a wait).
    std::shared_ptr<std::atomic<bool>> engine_wake = std::make_shared<std::atomic<bool>>(false);
    // How many foreground model calls (questions, evaluation runs) are under way; the engine
    // holds back background work while it is above zero. Raised and lowered by ModelInUse.
    std::atomic<int> model_in_use{0};
    // Capture paused by the user; never kept across restarts.
    std::atomic<bool> paused{false};
    // The "startup" thread's batches (sweeps, snapshot re-clean) are still under way
    // (app/startup_thread.h); get_status tells it.
    std::atomic<bool> startup_work{false};
    // How many long writers (briefs, recaps, reviews, meeting notes) are in their model call
    // now; the thought check, live meeting help and folder indexing stand aside while any is.
    // Raised and lowered only through WritingGuard, so one writer's end never hides another's.
    std::atomic<int> writing{0};
    // Clears what a forget or a wipe owes in the file (state/cleanup_lane.h). Last: it stops
    // before anything it uses goes away.
    CleanupLane cleanup_lane{store};
};

// Counts one holder on a counter of the state for its own life, however the holder ends, so
// that overlapping holders keep the count raised until the last one ends.
class CountHeld {
  public:
    explicit CountHeld(std::atomic<int>& count) : count_(count) { count_.fetch_add(1); }
    ~CountHeld() { count_.fetch_sub(1); }
    CountHeld(const CountHeld&) = delete;
    CountHeld& operator=(const CountHeld&) = delete;

  private:
    std::atomic<int>& count_;
};

// One foreground model call on `AppState::model_in_use`.
class ModelInUse : public CountHeld {
  public:
    explicit ModelInUse(AppState& state) : CountHeld(state.model_in_use) {}
};

// One writer in `AppState::writing`, whatever the writer's result.
class WritingGuard : public CountHeld {
  public:
    explicit WritingGuard(AppState& state) : CountHeld(state.writing) {}
};

// True while a long writer is in its model call.
[[nodiscard]] inline bool is_writing(const AppState& state) {
    return state.writing.load() > 0;
}

namespace detail {

// The Store's read connections as last seen, looked up under the Store lock (for a moment) the
// first time and after a restore; both null when the Store has none.
inline std::pair<std::shared_ptr<base::Guarded<store::Store>>,
                 std::shared_ptr<base::Guarded<store::Store>>>
read_connections(AppState& state) {
    {
        auto seen = base::lock_blocking(state.read_connection);
        if (auto reader = seen->reader.lock()) return {reader, seen->ahead.lock()};
    }
    auto store = base::lock(state.store);
    auto reader = store->reader();
    auto ahead = store->ahead_reader();
    if (reader) *base::lock_blocking(state.read_connection) = AppState::ReadConnections::of(*store);
    return {reader, ahead};
}

// The search connections as last seen (see read_connections); empty when the Store has none.
inline std::vector<std::shared_ptr<base::Guarded<store::Store>>> search_connections(
    AppState& state) {
    std::vector<std::shared_ptr<base::Guarded<store::Store>>> found;
    {
        auto seen = base::lock_blocking(state.read_connection);
        for (const auto& searcher : seen->searchers)
            if (auto held = searcher.lock()) found.push_back(std::move(held));
        if (!found.empty() && found.size() == seen->searchers.size()) return found;
    }
    auto store = base::lock(state.store);
    *base::lock_blocking(state.read_connection) = AppState::ReadConnections::of(*store);
    return store->search_readers();
}

// Which search connection a search waits for when all are busy: each in turn.
inline std::atomic<size_t>& next_search_connection() {
    static std::atomic<size_t> next{0};
    return next;
}

}  // namespace detail

// Runs `read` (called with a store::Store&, and only reading) on a read connection that is free
// now, inside one read transaction: the read connection, else the connection of the reads ahead
// of a write. Nothing when both are busy or the Store has none. Never call it holding the Store
// lock.
template <class F>
auto try_read_store(AppState& state, F&& read)
    -> std::optional<decltype(read(std::declval<store::Store&>()))> {
    const auto [reader, ahead] = detail::read_connections(state);
    for (const auto& connection : {reader, ahead}) {
        if (!connection) continue;
        if (auto held = base::try_lock(*connection))
            return (*held)->read_transaction([&] { return read(**held); });
    }
    return std::nullopt;
}

// Runs `read` (called with a store::Store&, and only reading) on the read connection, inside one
// read transaction so that all of it sees one state of the database; the Store lock is taken
// only for a moment to find the read connection the first time (and after a restore), never to
// wait behind a writer. While another read holds the read connection, the connection of the
// reads ahead of a write serves when it is free, so that a short read does not queue behind a
// long one (a Board of 100,000 memories, forget_term's finds). Without a read connection `read`
// runs on the Store under the Store lock, as every read did before. Never call it holding the
// Store lock.
template <class F>
auto read_store(AppState& state, F&& read) -> decltype(read(std::declval<store::Store&>())) {
    if (auto done = try_read_store(state, read)) return std::move(*done);
    const std::shared_ptr<base::Guarded<store::Store>> reader =
        detail::read_connections(state).first;
    if (!reader) return read(*base::lock(state.store));
    auto held = base::lock(*reader);
    return held->read_transaction([&] { return read(*held); });
}

// Runs `read` (called with a store::Store&, and only reading) on a search connection of its own,
// inside one read transaction: the first that is free, else (all busy) the next in turn, waited
// for. The Store lock is taken only for a moment to find the connections the first time and
// after a restore; a search never waits behind a writer, nor keeps a short command waiting on
// the Store lock or the read connection while its statements run. Without search connections
// `read` runs as read_store runs it. Never call it holding the Store lock.
template <class F>
auto search_store(AppState& state, F&& read) -> decltype(read(std::declval<store::Store&>())) {
    std::vector<std::shared_ptr<base::Guarded<store::Store>>> searchers =
        detail::search_connections(state);
    if (searchers.empty()) return read_store(state, std::forward<F>(read));
    // The helpers after them are forget's only.
    if (searchers.size() > store::kSearchReaders) searchers.resize(store::kSearchReaders);
    for (const auto& connection : searchers)
        if (auto held = base::try_lock(*connection))
            return (*held)->read_transaction([&] { return read(**held); });
    const size_t turn = detail::next_search_connection().fetch_add(1) % searchers.size();
    auto held = base::lock(*searchers[turn]);
    return held->read_transaction([&] { return read(*held); });
}

}  // namespace kv::state
