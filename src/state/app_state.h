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

#include "base/lock.h"
#include "capture/capture_status.h"
#include "capture/observation.h"
#include "engine/engine_status.h"
#include "files/candidate.h"
#include "files/folder_watcher.h"
#include "meetings/recording_status.h"
#include "shell/host.h"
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
          settings(std::move(settings)) {}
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
    base::Guarded<engine::EngineStatus> engine_status;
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
    // Set around a foreground model call; the engine holds back background work meanwhile.
    std::atomic<bool> model_in_use{false};
    // Raised while the model writes a briefing, a recap or meeting notes; folder indexing
    // waits meanwhile.
    std::atomic<bool> writing{false};
    // Capture paused by the user; never kept across restarts.
    std::atomic<bool> paused{false};
};

}  // namespace kv::state
