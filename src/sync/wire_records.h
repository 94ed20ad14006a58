// The records of the organisation server's sync API as they cross the wire, read by the
// strict reader (json/record.h): a record is an object (keys exact, any order, unknown keys
// passed over, a key twice refused) or an array of its values in the order below; a text
// field must hold a string (null refused), an integer field a whole number in the signed
// 64-bit range. One fault makes the whole answer unreadable. Plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"
#include "sync/push_item.h"

namespace kv::sync {

struct Rejected {
    std::string kind;
    int64_t itemId = 0;
    std::string reason;  // "" when absent
    static const json::Record<Rejected>& json_record();
};

// The answer to a push; every list empty when absent.
struct Ack {
    std::vector<Deletion> accepted;  // {kind, itemId} each, as a pushed deletion
    std::vector<Deletion> deleted;
    std::vector<Rejected> rejected;
    static const json::Record<Ack>& json_record();
};

struct PulledRecord {
    std::string id;
    std::string kind;
    std::string title;
    std::string summary;
    std::string content;
    std::string visibility;
    std::string authorName;
    std::string authorEmail;
    int64_t createdAt = 0;
    int64_t updatedAt = 0;
    std::optional<int64_t> occurredAt;
    std::string source;
    static const json::Record<PulledRecord>& json_record();
};

struct PullPage {
    std::vector<PulledRecord> records;
    std::string nextSince;
    bool more = false;
    static const json::Record<PullPage>& json_record();
};

struct WireHead {
    std::string head;
    int64_t count = 0;
    std::optional<int64_t> policyIssuedAt;
    static const json::Record<WireHead>& json_record();
};

// The ids the server still holds for this seat. `ids` is required: an empty object must not
// read as "the server holds nothing" (that would prune all organisation memory).
struct Ids {
    std::vector<std::string> ids;
    static const json::Record<Ids>& json_record();
};

}  // namespace kv::sync
