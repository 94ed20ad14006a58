// The organisation's records kept on this computer: written, pruned, counted, embedded and
// searched (store/org_memory.cpp, store/org_memory_list.cpp).
// An area of the Store (store/area.h): callers reach these through store/store.h.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "store/area.h"

namespace kv::store {

struct OrgMemory;
struct OrgMemoryStats {
    int64_t count = 0;
    std::optional<int64_t> newest_fetch;
};

class OrgRecordStore : public StoreArea<OrgRecordStore> {
  public:
    // Organisation memory (store/org_memory_list.cpp): the items of `kind` (every kind when
    // none), latest occurred (else created) first, at most `limit`.
    [[nodiscard]] Result<std::vector<OrgMemory>> recent_org_memories(
        std::optional<std::string_view> kind, uint32_t limit);
    // The organisation's records (store/org_memory.cpp). An upsert keeps the record's first
    // org_id, created_at and rid, and drops its vector (it is embedded again).
    [[nodiscard]] Status upsert_org_memory(const OrgMemory& record, int64_t fetched_at);
    // Keeps exactly the records named (one transaction); the number deleted.
    [[nodiscard]] Result<int64_t> prune_org_memory(std::span<const std::string> ids);
    [[nodiscard]] Result<OrgMemoryStats> org_memory_stats();
    // Records without a vector, newest updated first: (rid, title. summary content[..1500]).
    [[nodiscard]] Result<std::vector<std::pair<int64_t, std::string>>> org_memory_without_vectors(
        uint32_t limit);
    [[nodiscard]] Status put_org_memory_vector(int64_t rid, std::string_view model,
                                               std::span<const float> vector);
    // At most `limit` records, best first: prefix words (all, else any) and the true cosine of
    // the stored vectors (from 0.35 on) fused by reciprocal rank.
    [[nodiscard]] Result<std::vector<OrgMemory>> search_org_memory(
        std::string_view query, std::optional<std::span<const float>> vector, uint32_t limit);
    // A non-blank query: the best 2 x limit matches of `kind`, at most `limit`; else the recent
    // records of `kind`.
    [[nodiscard]] Result<std::vector<OrgMemory>> org_memories(std::optional<std::string_view> kind,
                                                              std::optional<std::string_view> query,
                                                              uint32_t limit);
};

}  // namespace kv::store
