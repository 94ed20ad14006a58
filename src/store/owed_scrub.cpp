// The clearing a forget or a wipe owes, one step at a time (WipeStore::clean_owed_step): the
// owed index merges in slices, then the unused bytes of every page through sqlite_dbpage,
// then the log emptied. Called under the Store lock; each step is one short transaction.
#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "store/columns.h"
#include "store/owed_cleanup.h"
#include "store/page_cache.h"
#include "store/page_scrub.h"
#include "store/store.h"

namespace kv::store {
namespace {

// FTS5 pages one merge slice writes at most: a few milliseconds under the lock.
constexpr int kMergePages = 64;
// How long the emptying of the log waits for a reader to finish, under the Store lock.
constexpr int kLogWaitMs = 20;
constexpr int kBusyTimeoutMs = 5000;  // the connection's own (store/schema.cpp)
// The page cache of a step, in KiB: a walk step's pages and the free-list trunks, or a merge
// slice's pages.
constexpr int kStepCacheKib = 4096;
// Where SQLite keeps its file locks: the page holding this offset has no content.
constexpr uint64_t kLockingByte = 0x40000000;
// FTS5's own number of segments at which a writer's merge starts, given back after ours.
constexpr int kAutomerge = 4;
// The row of an FTS5 index's data table that holds the index's structure: its levels and
// segments, each level with how many of its segments a merge under way reads.
constexpr int64_t kStructureRow = 10;

// An SQLite varint at `at`, big-endian seven bits a byte, the ninth byte whole.
std::optional<uint64_t> read_varint(std::span<const uint8_t> bytes, size_t& at) {
    uint64_t value = 0;
    for (int i = 0; i < 9; ++i) {
        if (at >= bytes.size()) return std::nullopt;
        const uint8_t byte = bytes[at++];
        if (i == 8) return (value << 8) | byte;
        value = (value << 7) | (byte & 0x7f);
        if ((byte & 0x80) == 0) return value;
    }
    return value;
}

// True while a merge is under way in `index`: one of its levels names inputs of a merge that
// has not written its last page. The structure is the cookie, the counts of levels and of
// segments, the write counter, then for each level its merge's inputs, its segment count and
// three numbers a segment. A record that does not read so: false, the merge taken as done.
Result<bool> merge_under_way(Connection& db, const std::string& index) {
    Statement read =
        KV_TRY(db.prepare(fmt::format("SELECT block FROM {}_data WHERE id = ?1", index)));
    read.bind(1, kStructureRow);
    if (!KV_TRY(read.step())) return false;
    const std::span<const uint8_t> bytes = read.blob_view(0);
    size_t at = 4;
    const std::optional<uint64_t> levels = read_varint(bytes, at);
    if (!levels || !read_varint(bytes, at) || !read_varint(bytes, at)) return false;
    for (uint64_t level = 0; level < *levels; ++level) {
        const std::optional<uint64_t> merging = read_varint(bytes, at);
        const std::optional<uint64_t> segments = read_varint(bytes, at);
        if (!merging || !segments) return false;
        if (*merging > 0) return true;
        for (uint64_t i = 0; i < *segments * 3; ++i)
            if (!read_varint(bytes, at)) return false;
    }
    return false;
}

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

// `body` as one transaction through a page cache of kStepCacheKib: a merge slice reads input
// segments and a walk step pages that nobody else asked for.
template <class Body>
Status in_small_cache(Connection& db, Body&& body) {
    return with_page_cache(db, kStepCacheKib,
                           [&] { return db.transaction(std::forward<Body>(body)); });
}

bool listed(const std::vector<uint32_t>& pages, uint32_t page) {
    return std::find(pages.begin(), pages.end(), page) != pages.end();
}

}  // namespace

Result<CleanStep> WipeStore::clean_owed_step(uint32_t pages) {
    const OwedCleanup owed = KV_TRY(owed_cleanup());
    // The merges first: the pages they free are cleared by the walk that follows.
    for (const std::string& owed_index : owed.indexes) {
        // "name" when owed, "name:pages" once under way: the merge work left, the trap's way
        // out should the merge never be seen to end. Three times the index's size covers the
        // merge of every segment the forget found.
        const size_t colon = owed_index.find(':');
        const std::string index = owed_index.substr(0, colon);
        // A name read from the table is only ever one of the program's own indexes.
        const bool ours = std::find(kFullTextTables.begin(), kFullTextTables.end(), index) !=
                          kFullTextTables.end();
        bool more = false;
        if (ours && !room_for(path_, uint64_t{kMergePages} * 2 * 4096))
            return CleanStep::kShortOfSpace;
        Status stepped = in_small_cache(db_, [&]() -> Status {
            if (ours) {
                int64_t left = 0;
                if (colon != std::string::npos) {
                    const std::string_view digits = std::string_view(owed_index).substr(colon + 1);
                    (void)std::from_chars(digits.data(), digits.data() + digits.size(), left);
                    // Under way: the merge goes on where it is. A negative count would gather
                    // every segment again, the notes' new ones with them, and start over.
                    KV_TRY(db_.exec(fmt::format("INSERT INTO {0}({0}, rank) VALUES ('merge', {1})",
                                                index, kMergePages)));
                } else {
                    left = 3 * KV_TRY(db_.query_int64(
                                          fmt::format("SELECT count(*) FROM {}_data", index)))
                                   .value_or(0) +
                           kMergePages;
                    // Every segment, the forget's tombstones with them, gathered into one merge.
                    // The writers' own merges wait meanwhile: each would carry on this one, a
                    // note's write taking many times the time of a step under the lock.
                    KV_TRY(db_.exec(
                        fmt::format("INSERT INTO {0}({0}, rank) VALUES ('automerge', 0)", index)));
                    KV_TRY(db_.exec(fmt::format("INSERT INTO {0}({0}, rank) VALUES ('merge', -{1})",
                                                index, kMergePages)));
                }
                left -= kMergePages;
                more = left > 0 && KV_TRY(merge_under_way(db_, index));
                if (more)
                    return execute(
                        db_, "UPDATE owed_cleanup SET path = ?3 WHERE kind = ?1 AND path = ?2",
                        kOwedIndex, owed_index, fmt::format("{}:{}", index, left));
                KV_TRY(db_.exec(fmt::format("INSERT INTO {0}({0}, rank) VALUES ('automerge', {1})",
                                            index, kAutomerge)));
            }
            return execute(db_, "DELETE FROM owed_cleanup WHERE kind = ?1 AND path = ?2",
                           kOwedIndex, owed_index);
        });
        KV_TRY(std::move(stepped));
        if (more) (void)db_.exec("PRAGMA wal_checkpoint(PASSIVE)");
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

    Status walked = in_small_cache(db_, [&]() -> Status {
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
    KV_TRY(std::move(walked));
    // The frames just written go into the file now, so that the log stays short.
    (void)db_.exec("PRAGMA wal_checkpoint(PASSIVE)");
    return CleanStep::kMore;
}

}  // namespace kv::store
