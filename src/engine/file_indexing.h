// Folder indexing, a slice at a time: each step of the memory engine's idle work walks the
// chosen folders now and then (at start, every half hour, and whenever the folder watcher or a
// command raised `AppState::files_rescan`), removes the documents that are gone, reads one
// queued file (newest first), embeds up to 16 chunks and reports its progress in the engine
// status. Only while this computer is on mains power, the user has been away for 25 seconds
// (an unknown idle time, as on a server without a display, counts as away), nothing waits for
// its memory and no model writes for the user.
//
// Runs on the memory-engine thread (the watcher's restart also on the start-up thread). The
// Settings, the Store, the queue, the watcher and the status are each locked for one short
// use, never two at once, and none is held while a document is read or the embedding server
// works.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"
#include "engine/memory_engine.h"
#include "state/fwd.h"

namespace kv::engine {

inline constexpr uint64_t kIndexIdleMs = 25'000;
inline constexpr std::chrono::seconds kFileWalkEvery{1'800};
inline constexpr uint32_t kFileEmbedBatch = 16;
inline constexpr size_t kFileEmbedChars = 2'000;
inline constexpr std::chrono::seconds kSlowImporter{20};

// The Settings' indexFolders when indexFiles is on, else none.
[[nodiscard]] std::vector<std::string> index_folders(state::AppState& state);
// The folders the walk and the watcher leave out: the program's data folder.
[[nodiscard]] std::vector<std::filesystem::path> index_exclusions(const state::AppState& state);

// One step; true when it stored a file's text or vectors. Its errors are the store's or the
// embedding server's texts.
[[nodiscard]] Result<bool> index_files_step(state::AppState& state, const EngineSources& sources);

// Replaces the folder watcher with one over the current folders (none without folders).
void restart_file_watcher(state::AppState& state);

// Forgets when the last walk started, so that the next step walks (a new process's state).
void forget_last_file_walk();

}  // namespace kv::engine
