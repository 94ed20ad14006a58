#include "files/document_batch.h"

#include <utility>

#include "store/store.h"

namespace kv::files {

DocumentBatch::DocumentBatch(Write write, BatchLimits limits, Clock now)
    : write_(std::move(write)), limits_(limits), now_(std::move(now)) {}

Status DocumentBatch::add(store::DocumentWrite document) {
    if (pending_.empty()) first_at_ = now_();
    pending_.push_back(std::move(document));
    if (pending_.size() >= limits_.documents) return flush();
    return write_if_due();
}

Status DocumentBatch::write_if_due() {
    if (pending_.empty() || now_() - first_at_ < limits_.wait) return ok();
    return flush();
}

Status DocumentBatch::flush() {
    if (pending_.empty()) return ok();
    std::vector<store::DocumentWrite> batch = std::exchange(pending_, {});
    KV_TRY(write_(batch));
    written_ += batch.size();
    return ok();
}

Result<BulkIndexCount> index_documents(base::Guarded<store::Store>& store,
                                       std::span<const Candidate> candidates,
                                       const Readers& readers, int64_t indexed_at,
                                       BatchLimits limits,
                                       const std::function<void(const BulkIndexCount&)>& progress) {
    BulkIndexCount count;
    DocumentBatch batch(
        [&](std::span<const store::DocumentWrite> documents) -> Status {
            KV_TRY(store::add_document_files(*base::lock(store), documents));
            count.stored += documents.size();
            if (progress) progress(count);
            return ok();
        },
        limits);
    for (const Candidate& candidate : candidates) {
        const auto size = static_cast<int64_t>(candidate.size);
        if (KV_TRY(base::lock(store)->file_unchanged(candidate.path, size, candidate.mtime))) {
            ++count.unchanged;
            continue;
        }
        KV_TRY(batch.write_if_due());
        const std::optional<std::string> text = extract_text(candidate.path, readers);
        KV_TRY(batch.add({candidate.path, size, candidate.mtime,
                          text ? chunk_text(*text) : std::vector<std::string>{}, indexed_at}));
        ++count.read;
        if (progress) progress(count);
    }
    KV_TRY(batch.flush());
    return count;
}

}  // namespace kv::files
