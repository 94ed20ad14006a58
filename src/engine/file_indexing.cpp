#include "engine/file_indexing.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "base/clock.h"
#include "base/lock.h"
#include "base/log.h"
#include "base/unicode.h"
#include "engine/backend_status.h"
#include "engine/bundled_runtime.h"
#include "files/document_text.h"
#include "files/file_kinds.h"
#include "files/inotify_watcher.h"
#include "files/walk.h"
#include "runtime/embed.h"
#include "state/app_state.h"
#include "store/file_stats.h"
#include "store/memory_queries.h"

namespace kv::engine {
namespace {

namespace fs = std::filesystem;
using Monotonic = std::chrono::steady_clock::time_point;
constexpr std::string_view kLog = "kovalune_desktop_lib::engine";

base::Guarded<std::optional<Monotonic>>& last_file_walk() {
    static base::Guarded<std::optional<Monotonic>> cell;
    return cell;
}

bool may_index(state::AppState& state, const EngineSources& sources) {
    if (sources.on_battery()) return false;
    const std::optional<uint64_t> idle = sources.idle_ms();
    if (idle && *idle < kIndexIdleMs) return false;
    return !state.writing.load() && !state.model_in_use.load();
}

// The walk: the queue replaced by the changed files, newest first; the removed documents gone.
Status walk_folders(state::AppState& state, const std::vector<std::string>& folders,
                    Monotonic now) {
    *base::lock(last_file_walk()) = now;
    restart_file_watcher(state);
    std::vector<files::Candidate> candidates =
        files::list_candidates(folders, index_exclusions(state));
    std::unordered_set<std::string> present;
    for (const auto& c : candidates) present.insert(c.path);

    int64_t removed = 0;
    std::vector<files::Candidate> changed;
    {
        auto store = base::lock(state.store);
        removed = KV_TRY(store->prune_missing_files(present, folders));
        for (auto& c : candidates) {
            if (!KV_TRY(store->file_unchanged(c.path, static_cast<int64_t>(c.size), c.mtime)))
                changed.push_back(std::move(c));
        }
    }
    if (removed > 0) KV_INFO(kLog, "files: removed {} deleted files from the index", removed);
    std::stable_sort(
        changed.begin(), changed.end(),
        [](const files::Candidate& a, const files::Candidate& b) { return a.mtime > b.mtime; });
    const auto pending = static_cast<int64_t>(changed.size());
    *base::lock(state.file_queue) = std::deque<files::Candidate>(
        std::make_move_iterator(changed.begin()), std::make_move_iterator(changed.end()));
    EngineStatus::set_files_pending(state, pending);
    if (pending > 0) KV_INFO(kLog, "files: {} files to read", pending);
    return ok();
}

// Reads the front file of the queue and stores it; whether there was one.
Result<bool> read_one(state::AppState& state, const EngineSources& sources) {
    std::optional<files::Candidate> next;
    {
        auto queue = base::lock(state.file_queue);
        if (!queue->empty()) {
            next = std::move(queue->front());
            queue->pop_front();
        }
    }
    if (!next) return false;
    const fs::path path(next->path);
    base::lock(state.engine_status)->files_detail =
        fmt::format("reading {}", files::display_name(path));
    const auto started = std::chrono::steady_clock::now();
    const std::optional<std::string> text = files::extract_text(path);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    const std::vector<std::string> chunks =
        text ? files::chunk_text(*text) : std::vector<std::string>{};
    // The kind only: a file's path carries its name, which is the user's text (a letter's
    // subject, a client's name) and stays out of the log.
    if (took > kSlowImporter)
        KV_WARN(kLog, "files: slow importer ({:.1f}s) for a file of type \"{}\"", took.count(),
                files::extension_of(path.filename().string()).value_or(""));
    const int64_t now = std::max<int64_t>(sources.now_ms(), 0);
    KV_TRY(base::lock(state.store)
               ->add_document_file(next->path, static_cast<int64_t>(next->size), next->mtime,
                                   chunks, now));
    return true;
}

// Embeds up to a batch of chunks; whether any vector was stored.
Result<bool> embed_some(state::AppState& state) {
    const auto waiting = KV_TRY(base::lock(state.store)->chunks_without_vectors(kFileEmbedBatch));
    if (waiting.empty()) return false;
    const uint16_t port = KV_TRY(ensure_embedding_server(state));
    std::vector<std::string> texts;
    for (const auto& [id, text] : waiting)
        texts.push_back("search_document: " +
                        std::string(base::first_chars(text, kFileEmbedChars)));
    const auto vectors = KV_TRY(runtime::embed(port, texts));
    const size_t count = std::min(waiting.size(), vectors.size());
    auto store = base::lock(state.store);
    for (size_t i = 0; i < count; ++i) KV_TRY(store->put_file_vector(waiting[i].first, vectors[i]));
    return count > 0;
}

}  // namespace

std::vector<std::string> index_folders(state::AppState& state) {
    auto settings = base::lock(state.settings);
    if (!settings->indexFiles) return {};
    return settings->indexFolders;
}

std::vector<fs::path> index_exclusions(const state::AppState& state) {
    return {state.db_path.parent_path()};
}

void forget_last_file_walk() {
    base::lock(last_file_walk())->reset();
}

void restart_file_watcher(state::AppState& state) {
    const std::vector<std::string> folders = index_folders(state);
    std::unique_ptr<files::FolderWatcher> fresh;
    if (!folders.empty())
        fresh = files::watch_folders(folders, state.files_rescan, index_exclusions(state));
    std::unique_ptr<files::FolderWatcher> old;
    {
        auto watcher = base::lock(state.watcher);
        old = std::exchange(*watcher, std::move(fresh));
    }
    // The old watcher's thread is stopped here, outside the lock.
}

Result<bool> index_files_step(state::AppState& state, const EngineSources& sources) {
    if (!may_index(state, sources)) return false;
    const std::vector<std::string> folders = index_folders(state);
    if (folders.empty()) return false;
    const auto waiting = base::lock(state.store)->waiting_counts();
    if (waiting && waiting->pending > 0) return false;

    const Monotonic now = sources.monotonic();
    const std::optional<Monotonic> last = *base::lock(last_file_walk());
    const bool due = !last || now - *last > kFileWalkEvery;
    const bool flagged = state.files_rescan->exchange(false);
    if (due || flagged) KV_TRY(walk_folders(state, folders, now));

    const bool stored = KV_TRY(read_one(state, sources));
    const bool embedded = KV_TRY(embed_some(state));

    const store::FileStats stats = KV_TRY(base::lock(state.store)->file_stats());
    const auto queued = static_cast<int64_t>(base::lock(state.file_queue)->size());
    EngineStatus::set_files_progress(state, stats.files, stats.unembedded, queued);
    return stored || embedded;
}

}  // namespace kv::engine
