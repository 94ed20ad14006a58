#include "sync/offered_orgs.h"

#include "json/record.h"

namespace kv::sync::membership {

void write_json(json::Writer& w, const OfferedOrg& org) {
    w.begin_object();
    json::member(w, "id", org.id);
    json::member(w, "name", org.name);
    w.end_object();
}

std::string orgs_to_json(const std::vector<OfferedOrg>& orgs) { return json::to_text(orgs); }

}  // namespace kv::sync::membership
