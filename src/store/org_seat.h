// The membership record of the organisation that this device belongs to, as organisation
// sync keeps it (sync/membership.h caches it behind its own lock once loaded from the
// keyring). It sits here, below the privacy rules and capture that read it. A plain value.
//
// JSON (the answers of confirm_join and org_status): {"orgId", "orgName", "serverUrl",
// "seatEmail", "activatedAt", "orgPub"}, in this order.
#pragma once

#include <cstdint>
#include <string>

#include "json/writer.h"

namespace kv::store {

struct OrgSeat {
    std::string orgId{};
    std::string orgName{};
    std::string serverUrl{};  // the organisation server's address
    std::string seatEmail{};
    int64_t activatedAt = 0;  // the join on this computer, ms since 1970; 0 when it cannot be read
    std::string orgPub{};     // the organisation's minisign public key for its policy codes
    bool operator==(const OrgSeat&) const = default;
};

void write_json(json::Writer& w, const OrgSeat& seat);

}  // namespace kv::store
