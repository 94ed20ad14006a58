// The clearing a forget or a wipe owes, one step at a time (WipeStore::clean_owed_step): the
// owed index merges in slices, then the unused bytes of every page through sqlite_dbpage,
// then the log emptied. Called under the Store lock; each step is one short transaction.
#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "store/columns.h"
#include "store/owed_cleanup.h"
#include "store/page_scrub.h"
#include "store/store.h"

namespace kv::store {
namespace {

// FTS5 pages one merge slice writes at most: a few milliseconds under the lock.
constexpr int kMergePages = 64;
// How long the emptying of the log waits for a reader to finish, under the Store lock.
constexpr int kLogWaitMs = 20;
constexpr int kBusyTimeoutMs = 5000;  // the connection's own (store/schema.cpp)
// The page cache of a walk step, in KiB: a step's pages and the free-list trunks.
constexpr int kWalkCacheKib = 4096;
// Where SQLite keeps its file locks: the page holding this offset has no content.
constexpr uint64_t kLockingByte = 0x40000000;

// True when the disk holding `path` keeps kCleanupSpareBytes free after `writing` more bytes.
bool room_for(const std::filesystem::path& path, uint64_t writing) {
    std::error_code ec;
    const std::filesystem::space_info space = std::filesystem::space(path.parent_path(), ec);
    if (ec) return true;  // a file system that cannot tell: the write itself fails cleanly
    return space.available >= writing + kCleanupSpareBytes;
}

Result<std::string> page_bytes(Statement& read, uint32_t page) {
    read.reset();
    read.bind(1, static_cast<int64_t>(page));
    if (!KV_TRY(read.step())) return fail("the page could not be read");
    const std::span<const uint8_t> data = read.blob_view(0);
    return std::string(reinterpret_cast<const char*>(data.data()), data.size());
}

// The free-list pages inside [from, to): the trunks (whose tail is cleared) and the leaves
// (cleared whole). The chain is walked from its head; the walk reads at most one page a trunk
// and stops after as many pages as the list counts, so that a damaged list cannot loop.
struct FreePages {
    std::vector<uint32_t> trunks, leaves;
};

Result<FreePages> free_pages_in(Statement& read, const std::string& first, uint32_t page_count,
                                uint32_t from, uint32_t to) {
    FreePages found;
    uint32_t trunk = page_u32(first, 32);
    const uint64_t listed = page_u32(first, 36);
    uint64_t seen = 0;
    while (trunk != 0 && trunk <= page_count && seen <= listed) {
        const std::string page = KV_TRY(page_bytes(read, trunk));
        if (trunk >= from && trunk < to) found.trunks.push_back(trunk);
        const uint32_t leaves = std::min<uint32_t>(page_u32(page, 4), (page.size() - 8) / 4);
        for (uint32_t i = 0; i < leaves; ++i) {
            const uint32_t leaf = page_u32(page, 8 + 4 * size_t{i});
            if (leaf >= from && leaf < to) found.leaves.push_back(leaf);
        }
        seen += 1 + leaves;
        trunk = page_u32(page, 0);
    }
    return found;
}

bool listed(const std::vector<uint32_t>& pages, uint32_t page) {
    return std::find(pages.begin(), pages.end(), page) != pages.end();
}

}  // namespace

Result<CleanStep> WipeStore::clean_owed_step(uint32_t pages) {
    const OwedCleanup owed = KV_TRY(owed_cleanup());
    sqlite3* handle = db_.handle();
    // The merges first: the pages they free are cleared by the walk that follows.
    for (const std::string& owed_index : owed.indexes) {
        // "name" when owed, "name:pages" once under way: the merge work left. The budget is
        // the trap's way out: every note added meanwhile makes a new segment, and a merge to
        // one segment would then rewrite the whole index again and again, never done. Three
        // times the index's size covers the merge of every segment the forget found.
        const size_t colon = owed_index.find(':');
        const std::string index = owed_index.substr(0, colon);
        // A name read from the table is only ever one of the program's own indexes.
        const bool ours = std::find(kFullTextTables.begin(), kFullTextTables.end(), index) !=
                          kFullTextTables.end();
        if (ours) {
            if (!room_for(path_, uint64_t{kMergePages} * 2 * 4096)) return CleanStep::kShortOfSpace;
            int64_t left = 0;
            if (colon != std::string::npos) {
                const std::string_view digits = std::string_view(owed_index).substr(colon + 1);
                (void)std::from_chars(digits.data(), digits.data() + digits.size(), left);
            } else {
                left =
                    3 * KV_TRY(db_.query_int64(fmt::format("SELECT count(*) FROM {}_data", index)))
                            .value_or(0) +
                    kMergePages;
            }
            const int64_t before = sqlite3_total_changes64(handle);
            KV_TRY(db_.exec(fmt::format("INSERT INTO {0}({0}, rank) VALUES ('merge', -{1})", index,
                                        kMergePages)));
            left -= kMergePages;
            // The merge counts one change for the command itself; fewer than two: no work left.
            if (sqlite3_total_changes64(handle) - before >= 2 && left > 0) {
                KV_TRY(execute(db_,
                               "UPDATE owed_cleanup SET path = ?3 WHERE kind = ?1 AND path = ?2",
                               kOwedIndex, owed_index, fmt::format("{}:{}", index, left)));
                (void)db_.exec("PRAGMA wal_checkpoint(PASSIVE)");
                return CleanStep::kMore;
            }
        }
        KV_TRY(execute(db_, "DELETE FROM owed_cleanup WHERE kind = ?1 AND path = ?2", kOwedIndex,
                       owed_index));
        return CleanStep::kMore;
    }
    if (!owed.compaction) return CleanStep::kNothingOwed;

    std::optional<std::string> where =
        KV_TRY(db_.query_text("SELECT path FROM owed_cleanup WHERE kind = 'compaction' LIMIT 1"));
    const std::string at = where.value_or("");
    if (at == "log") {
        // Every page is clear; the log still holds the pages as they were. TRUNCATE waits for
        // readers through the busy handler: only briefly, the Store lock being held.
        KV_TRY(db_.exec(fmt::format("PRAGMA busy_timeout = {}", kLogWaitMs)));
        auto emptied = db_.query_int64("PRAGMA wal_checkpoint(TRUNCATE)");
        bool in_use = !emptied || (*emptied && **emptied != 0);
        if (!in_use) {
            Status settled =
                execute(db_, "DELETE FROM owed_cleanup WHERE kind = ?1", kOwedCompaction);
            // The settling wrote a frame of clear pages only; emptied again when free.
            if (settled)
                (void)db_.query_int64("PRAGMA wal_checkpoint(TRUNCATE)");
            else
                in_use = true;
        }
        KV_TRY(db_.exec(fmt::format("PRAGMA busy_timeout = {}", kBusyTimeoutMs)));
        return in_use ? CleanStep::kLogInUse : CleanStep::kMore;
    }
    uint32_t from = 1;
    if (!at.empty()) (void)std::from_chars(at.data(), at.data() + at.size(), from);
    from = std::max<uint32_t>(from, 1);
    if (!room_for(path_, uint64_t{pages} * 4200)) return CleanStep::kShortOfSpace;

    // The walk reads every page of the file once: through the connection's full page cache it
    // would fill the cache with pages nobody asked for, and the program's memory would grow
    // with the file. A small cache for the step; the pages it drops are read again on demand.
    const int64_t cache_size = KV_TRY(db_.query_int64("PRAGMA cache_size")).value_or(-2000);
    KV_TRY(db_.exec(fmt::format("PRAGMA cache_size = -{}", kWalkCacheKib)));
    Status walked = db_.transaction([&]() -> Status {
        const auto page_count =
            static_cast<uint32_t>(KV_TRY(db_.query_int64("PRAGMA page_count")).value_or(0));
        Statement read = KV_TRY(db_.prepare("SELECT data FROM sqlite_dbpage WHERE pgno = ?1"));
        Statement write = KV_TRY(db_.prepare("UPDATE sqlite_dbpage SET data = ?2 WHERE pgno = ?1"));
        const std::string first = KV_TRY(page_bytes(read, 1));
        const size_t usable = first.size() - static_cast<uint8_t>(first[20]);
        const uint32_t to = std::min<uint64_t>(uint64_t{from} + pages, uint64_t{page_count} + 1);
        const FreePages free = KV_TRY(free_pages_in(read, first, page_count, from, to));
        // The page that holds the locking bytes at 1 GiB is never used and cannot be read.
        const uint32_t lock_page = static_cast<uint32_t>(kLockingByte / first.size()) + 1;
        for (uint32_t page = from; page < to; ++page) {
            if (page == lock_page) continue;
            std::string bytes = KV_TRY(page_bytes(read, page));
            const bool changed = listed(free.leaves, page) ? clear_free_page(bytes)
                                 : listed(free.trunks, page)
                                     ? clear_trunk_page(bytes, usable)
                                     : clear_btree_page(bytes, page == 1 ? 100 : 0, usable);
            if (!changed) continue;
            write.reset();
            write.bind(1, static_cast<int64_t>(page));
            write.bind(2, Blob(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
            KV_TRY(write.run());
        }
        const std::string next = to > page_count ? std::string("log") : std::to_string(to);
        return execute(db_, "UPDATE owed_cleanup SET path = ?2 WHERE kind = ?1", kOwedCompaction,
                       next);
    });
    const Status restored = db_.exec(fmt::format("PRAGMA cache_size = {}", cache_size));
    KV_TRY(std::move(walked));
    if (!restored) return fail(restored.error());
    // The frames just written go into the file now, so that the log stays short.
    (void)db_.exec("PRAGMA wal_checkpoint(PASSIVE)");
    return CleanStep::kMore;
}

}  // namespace kv::store
