#include "privacy/org_restrictions.h"

#include "json/kinds.h"

namespace kv::privacy {

void write_json(json::Writer& w, const OrgRestrictions& restrictions) {
    w.begin_object();
    json::member(w, "seated", restrictions.seated);
    json::member(w, "trainingUpload", restrictions.trainingUpload);
    json::member(w, "publicConnectors", restrictions.publicConnectors);
    json::member(w, "mirror", restrictions.mirror);
    json::member(w, "orgName", restrictions.orgName);
    w.end_object();
}

OrgRestrictions restrictions_record(const std::optional<store::OrgSeat>& seat,
                                    const std::optional<store::CapturePolicy>& policy) {
    if (!seat) return {};
    std::string mirror = seat->serverUrl;
    while (mirror.ends_with('/')) mirror.pop_back();
    return {
        .seated = true,
        .trainingUpload = policy && policy->allowTrainingUpload,
        .publicConnectors = policy && policy->allowPublicConnectors,
        .mirror = std::move(mirror),
        .orgName = seat->orgName,
    };
}

OrgRestrictions org_restrictions(const store::Settings& settings,
                                 const std::optional<store::OrgSeat>& seat) {
    return restrictions_record(seat, settings.capturePolicy);
}

}  // namespace kv::privacy
