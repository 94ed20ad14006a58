// The membership record of the organisation that this device belongs to, as organisation
// sync keeps it (cached behind its own lock once loaded from the keyring). Only the fields
// that capture and the privacy answers read are here so far; the membership layer adds the
// rest. A plain value.
#pragma once

#include <string>

namespace kv::sync {

struct OrgSeat {
    std::string orgName;
    std::string serverUrl;  // the organisation server's address
};

}  // namespace kv::sync
