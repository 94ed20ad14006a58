// A bulk reading of documents (many files read one after another, as an import or a first
// index of a folder does) writes them to the store a batch at a time: one transaction for
// several documents instead of one each. A batch is written once it holds `documents`
// documents or its first one has waited `wait`, and at the end of the run; the database
// holds whole batches only. A crash loses at most the batch not yet written: its files are
// still unknown to the store (or known with their old size and time), so the next run's
// unchanged check fails for them and reads them again.
//
// A DocumentBatch belongs to one thread. Its write function is called on that thread and
// takes the Store lock itself, for one batch at a time; no lock is held while files are read.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <span>
#include <vector>

#include "base/lock.h"
#include "base/result.h"
#include "files/candidate.h"
#include "files/document_text.h"
#include "store/file_index.h"

namespace kv::store {
class Store;
}

namespace kv::files {

struct BatchLimits {
    std::size_t documents = 32;
    std::chrono::milliseconds wait{2'000};
};

class DocumentBatch {
  public:
    using Write = std::function<Status(std::span<const store::DocumentWrite>)>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit DocumentBatch(Write write, BatchLimits limits = {},
                           Clock now = std::chrono::steady_clock::now);

    // Keeps the document, then writes the batch when it is full or due.
    [[nodiscard]] Status add(store::DocumentWrite document);
    // Writes the batch when its first document has waited the limit (before a slow read).
    [[nodiscard]] Status write_if_due();
    // Writes what is kept, if anything. On an error the batch is dropped all the same: none
    // of it was stored, and a later run reads its files again.
    [[nodiscard]] Status flush();

    [[nodiscard]] std::size_t pending() const { return pending_.size(); }
    [[nodiscard]] std::size_t written() const { return written_; }

  private:
    Write write_;
    BatchLimits limits_;
    Clock now_;
    std::vector<store::DocumentWrite> pending_;
    std::chrono::steady_clock::time_point first_at_{};
    std::size_t written_ = 0;
};

// What a bulk run did.
struct BulkIndexCount {
    std::size_t unchanged = 0;  // known to the store with the same size and time: not read
    std::size_t read = 0;
    std::size_t stored = 0;
};

// Reads every candidate the store does not hold unchanged (one short Store lock for each
// check), cuts its text into chunks and writes the documents in batches, `indexed_at` as
// their time. `progress`, when given, hears of each document read and each batch written.
// An error of the store ends the run (the batches written before it stay).
[[nodiscard]] Result<BulkIndexCount> index_documents(
    base::Guarded<store::Store>& store, std::span<const Candidate> candidates,
    const Readers& readers, int64_t indexed_at, BatchLimits limits = {},
    const std::function<void(const BulkIndexCount&)>& progress = {});

}  // namespace kv::files
