#include "store/org_seat.h"

#include "json/kinds.h"

namespace kv::store {

void write_json(json::Writer& w, const OrgSeat& seat) {
    w.begin_object();
    json::member(w, "orgId", seat.orgId);
    json::member(w, "orgName", seat.orgName);
    json::member(w, "serverUrl", seat.serverUrl);
    json::member(w, "seatEmail", seat.seatEmail);
    json::member(w, "activatedAt", seat.activatedAt);
    json::member(w, "orgPub", seat.orgPub);
    w.end_object();
}

}  // namespace kv::store
