// The membership record of the organisation that this device belongs to, as organisation
// sync keeps it (sync/membership.h caches it behind its own lock once loaded from the
// keyring). It sits here, below the privacy rules and capture that read it. A plain value.
#pragma once

#include <cstdint>
#include <string>

namespace kv::store {

struct OrgSeat {
    std::string orgId{};
    std::string orgName{};
    std::string serverUrl{};  // the organisation server's address
    std::string seatEmail{};
    int64_t seats = 0;
    int64_t expiresAt = 0;    // milliseconds since 1970
    int64_t activatedAt = 0;  // the join on this computer; 0 when it cannot be read
    std::string orgPub{};     // the organisation's public key for its policy codes
    bool operator==(const OrgSeat&) const = default;
};

}  // namespace kv::store
