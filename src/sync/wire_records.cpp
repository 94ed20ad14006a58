#include "sync/wire_records.h"

#include <array>

namespace kv::sync {

const json::Record<Deletion>& Deletion::json_record() {
    static const std::array fields{KV_JSON_FIELD(Deletion, kind), KV_JSON_FIELD(Deletion, itemId)};
    static const json::Record<Deletion> record("Deletion", fields);
    return record;
}

const json::Record<Rejected>& Rejected::json_record() {
    static const std::array fields{KV_JSON_FIELD(Rejected, kind), KV_JSON_FIELD(Rejected, itemId),
                                   json::field_or_initial<&Rejected::reason>("reason")};
    static const json::Record<Rejected> record("Rejected", fields);
    return record;
}

const json::Record<Ack>& Ack::json_record() {
    static const std::array fields{KV_JSON_FIELD(Ack, accepted), KV_JSON_FIELD(Ack, deleted),
                                   KV_JSON_FIELD(Ack, rejected)};
    static const json::Record<Ack> record(
        "Ack", fields, +[] { return Ack{}; });
    return record;
}

const json::Record<PulledRecord>& PulledRecord::json_record() {
    static const std::array fields{
        KV_JSON_FIELD(PulledRecord, id),
        KV_JSON_FIELD(PulledRecord, kind),
        KV_JSON_FIELD(PulledRecord, title),
        json::field_or_initial<&PulledRecord::summary>("summary"),
        json::field_or_initial<&PulledRecord::content>("content"),
        KV_JSON_FIELD(PulledRecord, visibility),
        json::field_or_initial<&PulledRecord::authorName>("authorName"),
        json::field_or_initial<&PulledRecord::authorEmail>("authorEmail"),
        json::field_or_initial<&PulledRecord::createdAt>("createdAt"),
        json::field_or_initial<&PulledRecord::updatedAt>("updatedAt"),
        KV_JSON_FIELD(PulledRecord, occurredAt),
        json::field_or_initial<&PulledRecord::source>("source"),
    };
    static const json::Record<PulledRecord> record("PulledRecord", fields);
    return record;
}

const json::Record<PullPage>& PullPage::json_record() {
    static const std::array fields{KV_JSON_FIELD(PullPage, records),
                                   KV_JSON_FIELD(PullPage, nextSince),
                                   KV_JSON_FIELD(PullPage, more)};
    static const json::Record<PullPage> record(
        "PullPage", fields, +[] { return PullPage{}; });
    return record;
}

const json::Record<WireHead>& WireHead::json_record() {
    static const std::array fields{KV_JSON_FIELD(WireHead, head), KV_JSON_FIELD(WireHead, count),
                                   KV_JSON_FIELD(WireHead, policyIssuedAt)};
    static const json::Record<WireHead> record(
        "Head", fields, +[] { return WireHead{}; });
    return record;
}

const json::Record<Ids>& Ids::json_record() {
    static const std::array fields{KV_JSON_FIELD(Ids, ids)};
    static const json::Record<Ids> record("Ids", fields);
    return record;
}

}  // namespace kv::sync
