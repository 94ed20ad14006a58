// The JSON form of an organisation record, as an answer's sources and the organisation
// commands carry it: the server's field order, in which occurredAt comes before source.
#include <array>

#include "store/knowledge_records.h"

namespace kv::store {

const json::Record<OrgMemory>& OrgMemory::json_record() {
    static const std::array fields{
        json::field<&OrgMemory::id>("id"),
        json::field<&OrgMemory::org_id>("orgId"),
        json::field<&OrgMemory::kind>("kind"),
        json::field<&OrgMemory::title>("title"),
        json::field<&OrgMemory::summary>("summary"),
        json::field<&OrgMemory::content>("content"),
        json::field<&OrgMemory::visibility>("visibility"),
        json::field<&OrgMemory::author_name>("authorName"),
        json::field<&OrgMemory::author_email>("authorEmail"),
        json::field<&OrgMemory::created_at>("createdAt"),
        json::field<&OrgMemory::updated_at>("updatedAt"),
        json::field<&OrgMemory::occurred_at>("occurredAt"),
        json::field<&OrgMemory::source>("source"),
    };
    static const json::Record<OrgMemory> record("OrgMemory", fields);
    return record;
}

}  // namespace kv::store
