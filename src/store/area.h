// What every area of the Store reaches: the connection, the vector cells and the read connection,
// held once in `StoreCore`. The Store (store/store.h) is made of areas, one header each in
// store/areas/ (facts.h, tasks.h, meetings.h, ...), each declaring the operations on its tables
// as a class that derives from `StoreArea`. Every area shares the Store's one StoreCore (a virtual
// base), so a method of any area uses `db_` and the vector cells as its own, and reaches a method
// of another area through `self()`, the Store it is part of.
//
// Every area method runs on the caller's thread under the Store lock (or the read lock, on the
// read-only Store), held for the whole call, and keeps no state between calls except the two
// vector indexes. The knowledge records (facts, tasks, entities, signals, day records, the
// Board, organisation records, insights, conversations, forgetting, and the memories' edits,
// marks, labels and sync rows) prepare their statements when they run, and their listings are
// strict about column types: the first row that does not read is the call's error, and no
// partial list comes back. A query whose words are all too short (or only separators) runs no
// statement and answers nothing; words reach SQL only as bound parameters.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/lock.h"
#include "base/result.h"
#include "store/db.h"
#include "store/vector_index.h"

namespace kv::store {

class Store;

// How many search connections a Store opens beside its read connections: the searches run on
// the first kSearchReaders; forget's search reads the tables in parts on kSearchHelpers more as
// well, side by side (its reading is bound by the processor).
inline constexpr size_t kSearchReaders = 4;
inline constexpr size_t kSearchHelpers = 4;

class StoreCore {
  public:
    [[nodiscard]] Connection& db() { return db_; }
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

    // The read-only Store on the read connection (see store/store.h): taken through
    // `base::lock` like the Store, for one long read, never together with the Store lock.
    // Null in the read-only Store itself, and when the read connection could not be opened
    // (the reads then run here, under the Store lock). The handle keeps the read connection
    // open while a reader holds it, also after a restore has replaced this Store.
    [[nodiscard]] std::shared_ptr<base::Guarded<Store>> reader() const { return reader_; }
    // The read-only Store of the reads made ahead of a write, on a connection of its own; the
    // read connection's Store when that one could not be opened.
    [[nodiscard]] std::shared_ptr<base::Guarded<Store>> ahead_reader() const {
        return ahead_reader_ ? ahead_reader_ : reader_;
    }
    // The read-only Stores of the searches (kSearchReaders of them, then the kSearchHelpers that
    // only forget's search reads on; each behind its own lock, never taken together with the
    // Store lock): a search runs on one that is free, so that searches run side by side and
    // hold neither the Store lock nor the read connection. Empty in a read-only Store and when
    // none could be opened (the searches then run as before).
    [[nodiscard]] const std::vector<std::shared_ptr<base::Guarded<Store>>>& search_readers() const {
        return search_readers_;
    }
    [[nodiscard]] bool read_only() const { return read_only_; }
    // Runs `body`, which only reads, in one read transaction of this Store's connection
    // (Connection::read_transaction), noting first how far the vector cells had changed, so
    // that an index loaded inside it is kept only when no vector was written since.
    template <class F>
    [[nodiscard]] auto read_transaction(F&& body) -> decltype(body()) {
        if (sqlite3_get_autocommit(db_.handle())) read_began_at_ = vector_changes();
        return db_.read_transaction(std::forward<F>(body));
    }

    // The two vector index cells: empty until a search loads them. Shared with the read-only
    // Store; the Store's methods take the cells' mutex around each use (drop_vector_cache
    // forgets both). Direct use (tests, benchmarks) is safe only while no reader runs.
    [[nodiscard]] std::optional<VectorIndex>& memory_index() { return vectors_->memory; }
    [[nodiscard]] std::optional<VectorIndex>& file_index() { return vectors_->file; }
    // Forgets both loaded indexes (store/memory_vectors.cpp).
    void drop_vector_cache();

  protected:
    // Made and destroyed in store/store_core.cpp, where the Store is a complete type: the
    // members hold Stores (the readers), and a compiler may otherwise instantiate their
    // destruction here, where it is not (clang does).
    StoreCore();
    StoreCore(std::filesystem::path path, Connection db);
    StoreCore(StoreCore&&) noexcept;
    StoreCore& operator=(StoreCore&&) noexcept;
    StoreCore(const StoreCore&) = delete;
    StoreCore& operator=(const StoreCore&) = delete;
    ~StoreCore();

    struct VectorCells {
        std::mutex mutex;
        std::optional<VectorIndex> memory;
        std::optional<VectorIndex> file;
        // Raised by every vector write and every drop. A load keeps what it read only when no
        // change came after the count it saw before its first statement: a load from an older
        // state of the database (the read connection's snapshot) could miss a vector the
        // writer stored meanwhile.
        uint64_t changes = 0;
    };
    // The cells' change count now: what a read notes before its first statement.
    [[nodiscard]] uint64_t vector_changes();
    // The count a load now is to be compared with: inside a read transaction of the read
    // connection, the one noted when it began (its state may be older than now); else now.
    [[nodiscard]] uint64_t vector_changes_before_reading();

    // A search's scan of one vector index on a thread of its own while the search reads the
    // database. `start_vector_scan` loads the index when the cell is empty (from this
    // connection with `select`, as load_vector_index reads it; kept in the cell only when no
    // vector was written since the search began, else it serves this scan alone) and starts the
    // thread, which holds the cells' mutex for the scan. `finish_vector_scan` waits for it, or
    // loads and scans here when no thread started or a write dropped the index meanwhile, and
    // gives the `wanted` nearest (id, similarity) pairs, best first. Both halves on the same
    // thread under the same Store lock.
    using VectorCell = std::optional<VectorIndex> VectorCells::*;
    class VectorScan {
      public:
        VectorScan() = default;
        VectorScan(const VectorScan&) = delete;
        VectorScan& operator=(const VectorScan&) = delete;

      private:
        friend class StoreCore;
        VectorCell cell_ = nullptr;
        std::string select_;
        std::vector<float> query_;
        size_t wanted_ = 0;
        uint64_t changes_seen_ = 0;
        std::shared_ptr<VectorCells> cells_;
        std::optional<VectorIndex> not_kept_;  // a load that may have missed a newer vector
        std::optional<std::vector<std::pair<int64_t, float>>> nearest_;
        std::jthread scanning_;  // last: joined before the rest goes
    };
    [[nodiscard]] Result<std::unique_ptr<VectorScan>> start_vector_scan(
        VectorCell cell, std::string_view select, std::span<const float> query, size_t wanted);
    [[nodiscard]] Result<std::vector<std::pair<int64_t, float>>> finish_vector_scan(
        VectorScan& scan);

    std::filesystem::path path_;
    Connection db_;
    std::shared_ptr<VectorCells> vectors_ = std::make_shared<VectorCells>();
    std::shared_ptr<base::Guarded<Store>> reader_;
    std::shared_ptr<base::Guarded<Store>> ahead_reader_;
    std::vector<std::shared_ptr<base::Guarded<Store>>> search_readers_;
    bool read_only_ = false;
    uint64_t read_began_at_ = 0;  // vector_changes() when the current read transaction began
};

// The base of the area `Area`: the shared core, and `self()`, the Store the area is part of
// (defined in store/store.h, which the area's .cpp files include). Areas are moved with the
// Store and never assigned: the Store assigns its core once (an area's assignment would assign
// the shared core again for each area).
template <class Area>
class StoreArea : public virtual StoreCore {
  protected:
    StoreArea() = default;
    StoreArea(StoreArea&&) noexcept = default;
    StoreArea& operator=(StoreArea&&) = delete;
    ~StoreArea() = default;
    [[nodiscard]] Store& self();
};

}  // namespace kv::store
