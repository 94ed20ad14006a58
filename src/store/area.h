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
#include <utility>

#include "base/lock.h"
#include "store/db.h"
#include "store/vector_index.h"

namespace kv::store {

class Store;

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
    StoreCore() = default;
    StoreCore(std::filesystem::path path, Connection db)
        : path_(std::move(path)), db_(std::move(db)) {}
    StoreCore(StoreCore&&) noexcept = default;
    StoreCore& operator=(StoreCore&&) noexcept = default;
    StoreCore(const StoreCore&) = delete;
    StoreCore& operator=(const StoreCore&) = delete;
    ~StoreCore() = default;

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

    std::filesystem::path path_;
    Connection db_;
    std::shared_ptr<VectorCells> vectors_ = std::make_shared<VectorCells>();
    std::shared_ptr<base::Guarded<Store>> reader_;
    std::shared_ptr<base::Guarded<Store>> ahead_reader_;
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
