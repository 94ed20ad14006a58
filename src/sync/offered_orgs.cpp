#include "sync/offered_orgs.h"

#include "json/record.h"

namespace kv::sync::membership {

void write_json(json::Writer& w, const OfferedOrg& org) {
    w.begin_object();
    json::member(w, "id", org.id);
    json::member(w, "name", org.name);
    w.end_object();
}

}  // namespace kv::sync::membership
